#pragma once
// The NextDNS collector: on every scrape it calls the nine analytics reports
// one after another and hands over one gauge sample per row, plus nextdns_up
// and, for each report, whether its call succeeded and how long it took.

#include <chrono>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "api/client.h"
#include "metrics/metrics.h"
#include "prom/collector.h"

namespace fathomly::metrics {

class NextDNSMetrics final : public baseMetrics, public prom::Collector {
 public:
  // The time the report calls are measured with; tests give one of their own.
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // The collector keeps the profile ID for its labels and reads the reports
  // through the client; both stay as they are for the collector's life.
  NextDNSMetrics(std::string profile, std::string apiKey, std::unique_ptr<api::Client> client,
                 std::shared_ptr<logger::Logger> collector_logger,
                 Clock clock = &std::chrono::steady_clock::now);

  // nextdns_up first, then the eleven report metrics in catalogue order, then
  // the collector's view of its own calls: nextdns_report_up,
  // nextdns_report_duration_seconds and nextdns_scrape_duration_seconds.
  void Describe(const prom::DescSink& sink) const override;
  // nextdns_up is 1 when all nine reports of this scrape succeeded, 0 when
  // any failed; a failed report costs only its own samples. Every report,
  // failed or not, gives its nextdns_report_up and its duration, measured in
  // this call only, so that overlapping scrapes each report their own.
  void Collect(const prom::MetricSink& sink) const override;

 private:
  // How one report's call went in one scrape.
  struct ReportOutcome {
    const char* report = "";  // the report's name in the API's path, e.g. "queryTypes"
    bool succeeded = false;
    double seconds = 0;  // wall time of the API call alone
  };

  // Calls one report and notes in the outcome whether the call succeeded and
  // how long it took.
  template <typename Response>
  Result<Response> callReport(Result<Response> (api::Client::*report)() const,
                              ReportOutcome& outcome) const;
  // Samples of one report's rows, and how the report's call went.
  template <typename Response, typename Rows, typename Labels>
  ReportOutcome collectRows(const prom::MetricSink& sink, const char* report_name,
                            Result<Response> (api::Client::*report)() const,
                            const char* failure_message, const prom::DescPtr& metric, Rows rows_of,
                            Labels labels_of) const;
  ReportOutcome collectStatus(const prom::MetricSink& sink) const;
  // The samples of the reports' outcomes and of the whole scrape's duration.
  void collectOutcomes(const prom::MetricSink& sink, std::span<const ReportOutcome> outcomes,
                       double scrape_seconds) const;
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
  prom::DescPtr reportUp;
  prom::DescPtr reportDuration;
  prom::DescPtr scrapeDuration;

  std::string profile;
  std::string apiKey;
  std::unique_ptr<api::Client> client;
  std::shared_ptr<logger::Logger> collector_logger;
  Clock clock;
};

// The collector for the profile with the API key, over the real API client.
// Its loggers write to standard error at level info, whatever the
// configuration says.
std::shared_ptr<NextDNSMetrics> NewNextDNSMetrics(const std::string& profile,
                                                  const std::string& apiKey);

}  // namespace fathomly::metrics
