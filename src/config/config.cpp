#include "config/config.h"

#include "config/config_decode.h"
#include "config/credentials.h"
#include "config/environment.h"

namespace fathomly::config {
namespace {

constexpr const char* kSystemConfigPath = "/etc/corvane/fathomly.yaml";

void ApplyEnvironmentCredentials(NextDNSConfig& nextdns) {
  if (const std::string key = GetEnvironment(kAPIKeyVariable); !key.empty()) nextdns.APIKey = key;
  if (const std::string profile = GetEnvironment(kProfileIDVariable); !profile.empty()) {
    nextdns.ProfileID = profile;
  }
}

Status CheckCredentials(const NextDNSConfig& nextdns) {
  if (nextdns.ProfileID.empty()) return Error{"nextdns profile_id is required"};
  if (nextdns.APIKey.empty()) return Error{"nextdns api_key is required"};
  if (nextdns.ProfileID == "your_profile" || nextdns.APIKey == "your_api_key") {
    logger::Standard().Warnf("使用了配置文件中的默认值，可能无法连接到NextDNS API");
  }
  return {};
}

}  // namespace

const Config& DefaultConfig() {
  static const Config defaults;
  return defaults;
}

std::string getDefaultConfigPath() {
  if (std::string path = GetEnvironment(kConfigPathVariable); !path.empty()) return path;
  for (const char* candidate : {kSystemConfigPath, "./config/fathomly.yaml", "./fathomly.yaml"}) {
    if (PathExists(candidate)) return candidate;
  }
  return kSystemConfigPath;
}

Status Unpack(Config& target) {
  const std::string path = getDefaultConfigPath();
  if (!PathExists(path)) {
    logger::Standard().Warnf("配置文件 {} 不存在或无法访问", path);
  } else {
    const auto content = ReadWholeFile(path);
    if (!content) return Error{"读取配置文件失败: " + content.error().message};
    PublishCredentials(*content);
    if (Status decoded = DecodeConfig(*content, target); !decoded) {
      return Error{"解析配置文件失败: " + decoded.error().message};
    }
  }

  ApplyEnvironmentCredentials(target.NextDNS);
  // The key itself never reaches a log line, only its length.
  logger::Standard().Infof("最终配置: ProfileID=[{}], APIKey长度={}", target.NextDNS.ProfileID,
                           target.NextDNS.APIKey.size());
  return CheckCredentials(target.NextDNS);
}

}  // namespace fathomly::config
