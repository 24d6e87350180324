#pragma once
// The configuration record and its defaults.

#include <cstdint>
#include <string>

#include "config/command_line.h"
#include "logger/logger.h"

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
  CommandLine command_line;              // the flags; not in the file
};

// The built-in defaults; holders of a record copy it.
const Config& DefaultConfig();

}  // namespace fathomly::config
