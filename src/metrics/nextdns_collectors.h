#pragma once
// Makes the NextDNS collector of any profile with the exporter's one API key
// and window: the collector the metrics path registers once for the
// configured profile, and a fresh one for every /probe request. All of them
// read the API through one HTTPS client and log through one logger, so a
// probe costs a collector, not a connection pool or a trust store.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "api/client_factory.h"
#include "logger/logger.h"
#include "metrics/logger_adapter.h"
#include "metrics/nextdns.h"

namespace fathomly::metrics {

class NextDNSCollectors {
 public:
  // window: see config::NextDNSConfig::window (none: the fixed "from");
  // settings: where the API is and how it is reached.
  // observer, when given, is told how every API call of every collector
  // made here ended.
  NextDNSCollectors(std::string api_key, std::optional<std::chrono::nanoseconds> window,
                    const api::APISettings& settings,
                    std::shared_ptr<api::CallObserver> observer = nullptr);

  // The collector of one profile, labelled with it. The profile is taken as
  // given. Its log lines are those of the metrics path, which serves one
  // profile only and so need not name it.
  std::shared_ptr<NextDNSMetrics> For(const std::string& profile) const;
  // The same for a /probe request: every line it logs, its API client's
  // included, carries the field profile, since probes of many profiles
  // share one log.
  std::shared_ptr<NextDNSMetrics> ForProbe(const std::string& profile) const;

 private:
  // Writes to standard error at the standard logger's level when built:
  // info, unless --log.level says otherwise.
  std::shared_ptr<logger::Logger> collector_logger_;
  std::shared_ptr<LoggerAdapter> client_logger_;
  api::ClientFactory clients_;
};

}  // namespace fathomly::metrics
