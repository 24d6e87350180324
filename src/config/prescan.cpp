#include "config/prescan.h"

#include "config/command_line.h"
#include "config/credentials.h"
#include "config/environment.h"

namespace fathomly::config {
namespace {

// The config.file typed on the command line, found by the real parser (so
// "-cPATH", "--config.file=PATH" and "@file" words count alike) without
// printing or exiting: a malformed command line is reported by set-up.
std::optional<std::string> TypedConfigFile(int argc, char** argv) {
  if (argc < 1) return std::nullopt;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  const flags::Outcome outcome = ParseArguments(argv[0], args, 80);
  const CommandLine command_line = ToCommandLine(outcome.values);
  if (!command_line.config_file_given || command_line.config_file.empty()) return std::nullopt;
  return command_line.config_file;
}

}  // namespace

std::optional<std::string> ChooseConfigFile(int argc, char** argv) {
  if (auto typed = TypedConfigFile(argc, argv)) return typed;
  if (std::string named = GetEnvironment(kConfigPathVariable); !named.empty()) return named;
  for (const char* candidate : {"/etc/corvane/fathomly.yaml", "./config/fathomly.yaml",
                                "./fathomly.yaml", "./config.yaml"}) {
    if (PathExists(candidate)) return std::string(candidate);
  }
  return std::nullopt;
}

void PrescanConfig(int argc, char** argv) {
  // The flag's default reflects the environment before this changes it.
  (void)StartupConfigPath();
  const std::optional<std::string> path = ChooseConfigFile(argc, argv);
  if (!path) return;
  if (PathExists(*path)) {
    if (const auto content = ReadWholeFile(*path)) PublishCredentials(*content);
  }
  SetEnvironment(kConfigPathVariable, *path);
}

}  // namespace fathomly::config
