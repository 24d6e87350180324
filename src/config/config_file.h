#pragma once
// Which configuration file start-up uses, and reading it once.
//
// Two search lists are in use, and they differ: the default that --help
// shows for config.file looks at the first three entries only, while the
// file actually loaded may also be "./config.yaml". Each is kept as users
// have always seen it.

#include <optional>
#include <string>

#include "config/command_line.h"
#include "config/environment.h"
#include "utils/result.h"

namespace fathomly::config {

inline constexpr const char* kSystemConfigPath = "/etc/corvane/fathomly.yaml";

// The default of config.file as --help shows it: NEXTDNS_CONFIG_PATH, else
// the first existing entry of "/etc/corvane/fathomly.yaml",
// "./config/fathomly.yaml", "./fathomly.yaml", else
// "/etc/corvane/fathomly.yaml".
std::string DefaultConfigPath(const Environment& environment);

// The file to load: the one typed with -c/--config.file (when not empty),
// else NEXTDNS_CONFIG_PATH, else the first existing entry of
// "/etc/corvane/fathomly.yaml", "./config/fathomly.yaml", "./fathomly.yaml",
// "./config.yaml"; nullopt when there is none.
std::optional<std::string> ChooseConfigFile(const CommandLine& command_line,
                                            const Environment& environment);

// The chosen file as start-up read it.
struct ConfigFile {
  std::optional<std::string> chosen;  // as ChooseConfigFile returned it
  // The file loaded; when none was chosen, the system path, which the
  // missing-file warning names.
  std::string path = kSystemConfigPath;
  bool exists = false;                    // something is at path
  Result<std::string> content = Error{};  // when it exists: its text or why it could not be read
};

// Reads the chosen file, if anything is there.
ConfigFile ReadConfigFile(const std::optional<std::string>& chosen);

}  // namespace fathomly::config
