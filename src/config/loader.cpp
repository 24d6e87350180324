#include "config/loader.h"

#include <charconv>
#include <string_view>

#include "config/config_decode.h"
#include "config/credentials.h"
#include "config/nextdns_settings.h"
#include "logger/logger.h"

namespace fathomly::config {
namespace {

// A whole decimal integer: an optional sign and digits, nothing else, within
// the signed 64-bit range.
std::optional<std::int64_t> ParseWholeInteger(std::string_view text) {
  // from_chars takes a '-' but no '+', and a second sign is refused either way.
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-')) return std::nullopt;
  }
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A non-empty found credential replaces the record's; an empty one leaves
// what the file (or the placeholder) put there.
void ApplyFoundCredentials(const NextDNSConfig& found, NextDNSConfig& nextdns) {
  if (!found.api_key.empty()) nextdns.api_key = found.api_key;
  if (!found.profile_id.empty()) nextdns.profile_id = found.profile_id;
}

Status CheckCredentials(const NextDNSConfig& nextdns) {
  if (nextdns.profile_id.empty()) return Error{"nextdns profile_id is required"};
  if (nextdns.api_key.empty()) return Error{"nextdns api_key is required"};
  if (nextdns.profile_id == "your_profile" || nextdns.api_key == "your_api_key") {
    logger::Standard().Warnf("使用了配置文件中的默认值，可能无法连接到NextDNS API");
  }
  return {};
}

// A flag typed on the command line wins over the file, as in Go exporters.
// web.listen-address is read where the server listens: the record's
// address and port hold one address, the flag any number.
void ApplyTypedFlags(const CommandLine& command_line, Config& record) {
  if (command_line.telemetry_path_given) record.metrics_path = command_line.telemetry_path;
  if (command_line.log_level_given) record.logging.level = command_line.log_level;
}

}  // namespace

NextDNSConfig FoundCredentials(const ConfigFile& file, const Environment& environment) {
  NextDNSConfig found{.api_key = environment(kAPIKeyVariable),
                      .profile_id = environment(kProfileIDVariable)};
  if (!file.exists || !file.content) return found;
  const auto in_file = ReadCredentials(*file.content);
  if (!in_file) return found;
  ApplyFoundCredentials({.api_key = in_file->api_key, .profile_id = in_file->profile_id}, found);
  return found;
}

Sources ReadSources(const CommandLine& command_line, const Environment& environment) {
  ConfigFile file = ReadConfigFile(ChooseConfigFile(command_line, environment));
  NextDNSConfig credentials = FoundCredentials(file, environment);
  return Sources{.file = std::move(file),
                 .credentials = std::move(credentials),
                 .port = ParseWholeInteger(environment(kPortVariable)),
                 .outbound = ReadOutboundSettings(environment)};
}

void WarnOfMissingCredentials(const NextDNSConfig& credentials) {
  if (credentials.api_key.empty()) logger::Standard().Warn("未设置环境变量 NEXTDNS_API_KEY");
  if (credentials.profile_id.empty()) logger::Standard().Warn("未设置环境变量 NEXTDNS_PROFILE_ID");
}

NextDNSConfig WithPlaceholders(const NextDNSConfig& credentials) {
  NextDNSConfig filled{.api_key = kMissingCredential, .profile_id = kMissingCredential};
  ApplyFoundCredentials(credentials, filled);
  return filled;
}

Status LoadConfigFile(const ConfigFile& file, const NextDNSConfig& credentials, Config& record) {
  if (!file.exists) {
    logger::Standard().Warnf("配置文件 {} 不存在或无法访问", file.path);
  } else {
    if (!file.content) return Error{"读取配置文件失败: " + file.content.error().message};
    if (Status decoded = DecodeConfig(*file.content, record); !decoded) {
      return Error{"解析配置文件失败: " + decoded.error().message};
    }
    if (Status checked = CheckNextDNSSettings(record.nextdns); !checked) return checked;
  }

  ApplyFoundCredentials(credentials, record.nextdns);
  // The key itself never reaches a log line, only its length.
  logger::Standard().Infof("最终配置: ProfileID=[{}], APIKey长度={}", record.nextdns.profile_id,
                           record.nextdns.api_key.size());
  return CheckCredentials(record.nextdns);
}

Result<Config> Load(const Sources& sources, const CommandLine& command_line) {
  Config record = DefaultConfig();
  if (sources.port) record.port = *sources.port;
  record.nextdns = WithPlaceholders(sources.credentials);
  if (Status loaded = LoadConfigFile(sources.file, sources.credentials, record); !loaded) {
    return loaded.error();
  }
  record.command_line = command_line;
  ApplyTypedFlags(command_line, record);
  record.outbound = sources.outbound;
  return record;
}

}  // namespace fathomly::config
