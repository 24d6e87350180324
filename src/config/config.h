#pragma once
// The configuration record and its defaults.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config/command_line.h"
#include "config/environment.h"
#include "logger/logger.h"

namespace fathomly::config {

struct NextDNSConfig {
  std::string api_key;     // "api_key"
  std::string profile_id;  // "profile_id"
  // "window": how far back from each request the reports reach. None: the
  // query keeps its fixed "from=86400".
  std::optional<std::chrono::nanoseconds> window = std::nullopt;
  // "profiles": the only profiles /probe may be asked for. None: any
  // well-formed profile ID; an empty list: none.
  std::optional<std::vector<std::string>> profiles = std::nullopt;
};

struct Config {
  logger::Config logging;                 // "log"
  std::string address = "0.0.0.0";        // "address"
  std::int64_t port = 9876;               // "port"
  std::string metrics_path = "/metrics";  // "metricsPath"
  NextDNSConfig nextdns;                  // "nextdns"
  CommandLine command_line;               // the flags; not in the file
  OutboundSettings outbound;              // the environment's; not in the file
};

// The built-in defaults; holders of a record copy it.
const Config& DefaultConfig();

}  // namespace fathomly::config
