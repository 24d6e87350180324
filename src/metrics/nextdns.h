#pragma once
// The NextDNS collector: on every scrape it calls the analytics reports of
// api::Reports() all at once and hands over their samples in the reports'
// order, plus nextdns_up and, for each report, whether its call succeeded
// and how long it took. A scrape with a deadline (scrape_deadline.h) counts
// the reports without an answer by then as failed.

#include <chrono>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "api/client.h"
#include "logger/logger.h"
#include "prom/collector.h"

namespace fathomly::metrics {

class NextDNSMetrics final : public prom::Collector {
 public:
  // The time the report calls are measured with; tests give one of their own.
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // The collector keeps the profile ID for its labels and reads the reports
  // through the client; both stay as they are for the collector's life.
  // log_fields are attached to every line it logs (a probe's collector
  // names its profile there).
  NextDNSMetrics(std::string profile, std::unique_ptr<api::Client> client,
                 std::shared_ptr<logger::Logger> collector_logger,
                 Clock clock = &std::chrono::steady_clock::now, logger::Fields log_fields = {});

  // nextdns_up first, then the reports' metrics in the order of their
  // definitions, then the collector's view of its own calls:
  // nextdns_report_up, nextdns_report_duration_seconds and
  // nextdns_scrape_duration_seconds.
  void Describe(const prom::DescSink& sink) const override;
  // nextdns_up is 1 when all reports of this scrape succeeded, 0 when any
  // failed; a failed report costs only its own samples. A report whose rows
  // would repeat a series (repeated_labels.h) fails as a failed call does. Every report, failed
  // or not, gives its nextdns_report_up and its duration, measured in this
  // call only, so that overlapping scrapes each report their own.
  void Collect(const prom::MetricSink& sink) const override;

 private:
  // One report and the descriptors of its metrics, in the definition's order.
  struct ReportMetrics {
    const api::ReportDefinition* report;
    std::vector<prom::DescPtr> metrics;
  };

  // How one report's call went in one scrape.
  struct ReportOutcome {
    std::string_view report;  // the report's path segment, e.g. "queryTypes"
    bool succeeded = false;
    double seconds = 0;  // wall time of the API call alone
  };

  // Hands over the samples of one report's answer and says how its call went.
  ReportOutcome CollectReport(const prom::MetricSink& sink, const ReportMetrics& report,
                              api::ReportAnswer answer) const;
  // The samples of a report's rows, as its definition turns them into samples.
  // The rows' label texts are moved into the samples.
  void CollectSamples(const prom::MetricSink& sink, const ReportMetrics& report,
                      api::Rows rows) const;
  // The samples of the reports' outcomes and of the whole scrape's duration.
  void CollectOutcomes(const prom::MetricSink& sink, std::span<const ReportOutcome> outcomes,
                       double scrape_seconds) const;

  prom::DescPtr up_;
  std::vector<ReportMetrics> reports_;
  std::vector<const api::ReportDefinition*> definitions_;  // reports_'s, in its order
  prom::DescPtr report_up_;
  prom::DescPtr report_duration_;
  prom::DescPtr scrape_duration_;

  std::string profile_;
  std::unique_ptr<api::Client> client_;
  std::shared_ptr<logger::Logger> collector_logger_;
  Clock clock_;
  logger::Fields log_fields_;
};

}  // namespace fathomly::metrics
