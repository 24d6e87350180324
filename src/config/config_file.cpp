/*
 * Settles which configuration path applies, by precedence, and reads that file into a plain value.
 * Both searches share three entries through FirstExisting; only ChooseConfigFile goes on to a
 * fourth, and its result is what ReadConfigFile takes.
 */
#include "config/config_file.h"

#include "utils/capped_file.h"

namespace fathomly::config {
namespace {

// The entries both search lists share, in their order.
constexpr const char* kCommonSearchList[] = {kSystemConfigPath, "./config/fathomly.yaml",
                                             "./fathomly.yaml"};
// Looked at only when choosing the file to load.
constexpr const char* kLastCandidate = "./config.yaml";

std::optional<std::string> FirstExisting() {
  for (const char* candidate : kCommonSearchList) {
    if (PathExists(candidate)) return std::string(candidate);
  }
  return std::nullopt;
}

}  // namespace

std::string DefaultConfigPath(const Environment& environment) {
  if (std::string named = environment(kConfigPathVariable); !named.empty()) return named;
  return FirstExisting().value_or(kSystemConfigPath);
}

std::optional<std::string> ChooseConfigFile(const CommandLine& command_line,
                                            const Environment& environment) {
  // A path named by flag or variable is returned without checking that it exists, so a mistyped
  // one is never replaced by a search entry; ReadConfigFile then reports exists as false.
  if (command_line.config_file_given && !command_line.config_file.empty()) {
    return command_line.config_file;
  }
  if (std::string named = environment(kConfigPathVariable); !named.empty()) return named;
  if (auto found = FirstExisting()) return found;
  if (PathExists(kLastCandidate)) return std::string(kLastCandidate);
  return std::nullopt;
}

ConfigFile ReadConfigFile(const std::optional<std::string>& chosen) {
  ConfigFile file;
  file.chosen = chosen;
  if (chosen) file.path = *chosen;
  // With nothing chosen, this queries the default system path once more. content keeps its initial
  // error unless something exists there.
  file.exists = PathExists(file.path);
  if (file.exists) file.content = utils::ReadCappedFile(file.path, utils::kMaxConfigFileSize);
  return file;
}

}  // namespace fathomly::config
