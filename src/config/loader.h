#pragma once
// Start-up configuration as a value. The command line, the environment and
// the configuration file are each read once, and the record is built from
// them in the documented precedence: the defaults, then the environment,
// then the file.
//
// Loading takes two steps because of what operators see, in this order:
// the warnings about missing credentials, the version line, what the command
// line itself asks for (help, --version, errors: they end the process), and
// only then the lines of the load. ReadSources prints nothing; the warnings
// and the load come after it, each where start-up puts it.

#include <cstdint>
#include <optional>

#include "config/command_line.h"
#include "config/config.h"
#include "config/config_file.h"
#include "config/environment.h"
#include "utils/result.h"

namespace fathomly::config {

// What stands in for a credential that neither the file nor the environment
// gives: the exporter still starts, and every scrape then fails.
inline constexpr const char* kMissingCredential = "需要在配置文件中设置";

// Everything the record is built from, read once.
struct Sources {
  ConfigFile file;
  // The file's non-empty credentials over the environment's; empty where
  // neither gives one. The NextDNS client is built with these.
  NextDNSConfig credentials;
  std::optional<std::int64_t> port;  // NEXTDNS_PORT, when it is a whole number
  OutboundSettings outbound;
};

// Chooses and reads the configuration file and reads the environment.
Sources ReadSources(const CommandLine& command_line, const Environment& environment);

// The file's non-empty credentials over the environment's. A file that is
// missing, unreadable or malformed gives none.
NextDNSConfig FoundCredentials(const ConfigFile& file, const Environment& environment);

// Warns of each credential that is missing ("未设置环境变量 NEXTDNS_API_KEY",
// then NEXTDNS_PROFILE_ID).
void WarnOfMissingCredentials(const NextDNSConfig& credentials);

// The credentials with the placeholder for each missing one.
NextDNSConfig WithPlaceholders(const NextDNSConfig& credentials);

// Decodes the file into record, then puts the found credentials over it,
// logs the outcome (the profile and only the key's length) and checks the
// credentials. A missing file is only a warning. Errors read
// "读取配置文件失败: …", "解析配置文件失败: …", name the "nextdns" setting that
// breaks its rule (nextdns_settings.h) or name the missing credential.
Status LoadConfigFile(const ConfigFile& file, const NextDNSConfig& credentials, Config& record);

// The record of start-up: the defaults, NEXTDNS_PORT, the credentials (a
// placeholder for a missing one), the file, the command line's flags and the
// environment's outbound settings. A typed --web.telemetry-path or
// --log.level replaces the file's metricsPath or log.level.
Result<Config> Load(const Sources& sources, const CommandLine& command_line);

}  // namespace fathomly::config
