/*
 * Builds a NextDNSMetrics per call from parts made once: a logger and a client factory. For and
 * ForProbe differ only in the log fields, which ForProbe gives to both the client's logger and the
 * collector.
 */
#include "metrics/nextdns_collectors.h"

#include <utility>

namespace fathomly::metrics {

// client_logger_ is built from collector_logger_, so the latter must stay declared first. Both
// write through the same logger object, so the level set in the body holds for the adapter too.
NextDNSCollectors::NextDNSCollectors(std::string api_key,
                                     std::optional<std::chrono::nanoseconds> window,
                                     const api::APISettings& settings,
                                     std::shared_ptr<api::CallObserver> observer)
    : collector_logger_(std::make_shared<logger::Logger>()),
      client_logger_(std::make_shared<LoggerAdapter>(collector_logger_)),
      clients_(api::NewClientFactory(std::move(api_key), api::QueryWindow{.length = window},
                                     settings, std::move(observer))) {
  // Start-up has set the standard logger's level (--log.level) by now.
  collector_logger_->SetLevel(logger::Standard().GetLevel());
}

std::shared_ptr<NextDNSMetrics> NextDNSCollectors::For(const std::string& profile) const {
  return std::make_shared<NextDNSMetrics>(profile, clients_.NewClient(profile, client_logger_),
                                          collector_logger_);
}

std::shared_ptr<NextDNSMetrics> NextDNSCollectors::ForProbe(const std::string& profile) const {
  const logger::Fields fields{{"profile", profile}};
  // The clock is the default one, spelled out only because the fields follow it in the parameter
  // list.
  return std::make_shared<NextDNSMetrics>(
      profile,
      clients_.NewClient(profile, std::make_shared<LoggerAdapter>(collector_logger_, fields)),
      collector_logger_, &std::chrono::steady_clock::now, fields);
}

}  // namespace fathomly::metrics
