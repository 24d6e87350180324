#pragma once
// The NextDNS collector: on every scrape it calls the nine analytics reports
// one after another and hands over one gauge sample per row, plus nextdns_up.

#include <memory>
#include <string>

#include "api/client.h"
#include "metrics/metrics.h"
#include "prom/collector.h"

namespace fathomly::metrics {

class NextDNSMetrics final : public baseMetrics, public prom::Collector {
 public:
  // The collector keeps the profile ID for its labels and reads the reports
  // through the client; both stay as they are for the collector's life.
  NextDNSMetrics(std::string profile, std::string apiKey, std::unique_ptr<api::Client> client,
                 std::shared_ptr<logger::Logger> collector_logger);

  // nextdns_up first, then the eleven report metrics in catalogue order.
  void Describe(const prom::DescSink& sink) const override;
  // nextdns_up is 1 when all nine reports of this scrape succeeded, 0 when
  // any failed; a failed report costs only its own samples.
  void Collect(const prom::MetricSink& sink) const override;

 private:
  // Samples of one report's rows; returns whether the report succeeded.
  template <typename Response, typename Rows, typename Labels>
  bool collectRows(const prom::MetricSink& sink, Result<Response> (api::Client::*report)() const,
                   const char* failure_message, const prom::DescPtr& metric, Rows rows_of,
                   Labels labels_of) const;
  bool collectStatus(const prom::MetricSink& sink) const;
  void logFailure(const char* message, const fathomly::Error& error) const;

  prom::DescPtr totalQueries;
  prom::DescPtr totalAllowedQueries;
  prom::DescPtr totalBlockedQueries;
  prom::DescPtr blockedQueries;
  prom::DescPtr deviceQueries;
  prom::DescPtr protocolQueries;
  prom::DescPtr typeQueries;
  prom::DescPtr ipVersionQueries;
  prom::DescPtr dnssecQueries;
  prom::DescPtr encryptedQueries;
  prom::DescPtr destinationQueries;

  std::string profile;
  std::string apiKey;
  std::unique_ptr<api::Client> client;
  std::shared_ptr<logger::Logger> collector_logger;
};

// The collector for the profile with the API key, over the real API client.
// Its loggers write to standard error at level info, whatever the
// configuration says.
std::shared_ptr<NextDNSMetrics> NewNextDNSMetrics(const std::string& profile,
                                                  const std::string& apiKey);

}  // namespace fathomly::metrics
