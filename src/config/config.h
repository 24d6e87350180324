#pragma once
// The configuration record, its defaults, and loading it from the YAML file
// and the environment.

#include <cstdint>
#include <string>

#include "logger/logger.h"
#include "utils/result.h"

namespace fathomly::config {

struct NextDNSConfig {
  std::string APIKey;     // "api_key"
  std::string ProfileID;  // "profile_id"
};

struct Config {
  logger::Config Logging;                // "log"
  std::string Address = "0.0.0.0";       // "address"
  std::int64_t Port = 9876;              // "port"
  std::string MetricsPath = "/metrics";  // "metricsPath"
  NextDNSConfig NextDNS;                 // "nextdns"
};

// The built-in defaults; holders of a record copy it.
const Config& DefaultConfig();

// The file to load when NEXTDNS_CONFIG_PATH is unset: the first existing
// entry of "/etc/corvane/fathomly.yaml", "./config/fathomly.yaml",
// "./fathomly.yaml", else "/etc/corvane/fathomly.yaml".
std::string getDefaultConfigPath();

// Loads the file named by NEXTDNS_CONFIG_PATH (else getDefaultConfigPath())
// into target, publishes the file's credentials, applies the credentials of
// the environment over the record and checks them. A missing file is only a
// warning.
Status Unpack(Config& target);

}  // namespace fathomly::config
