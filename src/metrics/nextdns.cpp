/*
 * Turns the answers of a set of API reports into gauge samples for one profile. The constructor
 * builds the descriptors once; each scrape then has the client fetch all reports and passes every
 * answer through CollectReport, which checks it, emits its samples and returns an outcome. The
 * outcomes become the per-report samples and, last, the overall up value. What a scrape learns
 * stays in local variables, so scrapes share only members that Collect does not change.
 */
#include "metrics/nextdns.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <utility>

#include "metrics/repeated_labels.h"
#include "metrics/scrape_deadline.h"

namespace fathomly::metrics {
namespace {

prom::DescPtr Gauge(const api::MetricDefinition& metric, std::vector<std::string> labels) {
  return prom::NewDesc(std::string(metric.name), std::string(metric.help), std::move(labels));
}

double SecondsBetween(std::chrono::steady_clock::time_point start,
                      std::chrono::steady_clock::time_point end) {
  return std::chrono::duration<double>(end - start).count();
}

// The label names of a report's metrics: the profile first; with one sample
// per row, the row's labels after it.
std::vector<std::string> LabelNames(const api::ReportDefinition& report) {
  // Two row fields labelled a and b give {profile, a, b}. CollectSamples fills the values in this
  // same order, so the two must change together.
  std::vector<std::string> labels{"profile"};
  if (report.reduce != nullptr) return labels;
  for (const api::LabelField& field : report.fields) labels.emplace_back(field.label);
  return labels;
}

// Whether a report's answer can become its samples: a failed call cannot,
// nor can rows that would repeat a series, for which the registry would fail
// the whole scrape.
Status UsableRows(const api::ReportDefinition& report, const Result<api::Rows>& rows) {
  // Checked first, since the rows can be read only when the call succeeded.
  if (!rows.ok()) return rows.error();
  if (report.reduce != nullptr) return {};  // its samples carry no row's labels
  return CheckDistinctLabels(report, *rows);
}

}  // namespace

NextDNSMetrics::NextDNSMetrics(std::string profile, std::unique_ptr<api::Client> client,
                               std::shared_ptr<logger::Logger> collector_logger, Clock clock,
                               logger::Fields log_fields)
    : up_(Gauge(api::kUpMetric, {})),
      report_up_(Gauge(api::kReportUpMetric, {"report"})),
      report_duration_(Gauge(api::kReportDurationMetric, {"report"})),
      scrape_duration_(Gauge(api::kScrapeDurationMetric, {})),
      profile_(std::move(profile)),
      client_(std::move(client)),
      collector_logger_(std::move(collector_logger)),
      clock_(std::move(clock)),
      log_fields_(std::move(log_fields)) {
  // Only pointers to the definitions are kept, so what api::Reports() returns must outlive the
  // collector. Both vectors are filled in one pass, which makes an index into definitions_ valid
  // for reports_ too.
  for (const api::ReportDefinition& report : api::Reports()) {
    definitions_.push_back(&report);
    // The reference holds only until the next emplace_back, which may move the elements; it is not
    // used beyond this round.
    ReportMetrics& entry = reports_.emplace_back(ReportMetrics{&report, {}});
    for (const api::MetricDefinition& metric : report.metrics) {
      entry.metrics.push_back(Gauge(metric, LabelNames(report)));
    }
  }
}

void NextDNSMetrics::Describe(const prom::DescSink& sink) const {
  sink(up_);
  for (const ReportMetrics& report : reports_) {
    for (const prom::DescPtr& metric : report.metrics) sink(metric);
  }
  sink(report_up_);
  sink(report_duration_);
  sink(scrape_duration_);
}

NextDNSMetrics::ReportOutcome NextDNSMetrics::CollectReport(const prom::MetricSink& sink,
                                                            const ReportMetrics& report,
                                                            api::ReportAnswer answer) const {
  ReportOutcome outcome{.report = report.report->path, .seconds = answer.seconds};
  const Status usable = UsableRows(*report.report, answer.rows);
  outcome.succeeded = usable.ok();
  // Decided before any sample is handed over, so a failed report leaves no partial set behind.
  if (!usable.ok()) {
    logger::Fields fields{{"error", usable.error().message}};
    // The error comes first, then the collector's own fields: a probe's line carries error, then
    // profile.
    fields.insert(fields.end(), log_fields_.begin(), log_fields_.end());
    collector_logger_->Error(fmt::format("error collecting {} data", report.report->subject),
                             fields);
    return outcome;
  }
  CollectSamples(sink, report, std::move(*answer.rows));
  return outcome;
}

void NextDNSMetrics::CollectSamples(const prom::MetricSink& sink, const ReportMetrics& report,
                                    api::Rows rows) const {
  if (report.report->reduce != nullptr) {
    // One sample per metric, also when its figure is 0.
    const std::vector<double> values = report.report->reduce(rows);
    // Figures and metrics pair by position. Should reduce return fewer figures than there are
    // metrics, at() throws instead of reading past the end.
    for (std::size_t i = 0; i < report.metrics.size(); ++i) {
      sink(prom::NewConstMetric(report.metrics[i], prom::ValueType::kGauge, values.at(i),
                                {profile_}));
    }
    return;
  }
  // Without rows there are no samples, yet the report still counts as succeeded.
  for (api::Row& row : rows) {
    std::vector<std::string> label_values;
    label_values.reserve(row.labels.size() + 1);
    label_values.push_back(profile_);
    std::move(row.labels.begin(), row.labels.end(), std::back_inserter(label_values));
    // Only the first metric gets samples here, so a report without reduce needs at least one. The
    // row's labels have been moved out by now; CountOf must not depend on them.
    sink(prom::NewConstMetric(report.metrics.front(), prom::ValueType::kGauge, api::CountOf(row),
                              std::move(label_values)));
  }
}

void NextDNSMetrics::CollectOutcomes(const prom::MetricSink& sink,
                                     std::span<const ReportOutcome> outcomes,
                                     double scrape_seconds) const {
  for (const ReportOutcome& outcome : outcomes) {
    // One copy of the path serves as the label value of both samples.
    const std::string report(outcome.report);
    sink(prom::NewConstMetric(report_up_, prom::ValueType::kGauge, outcome.succeeded ? 1 : 0,
                              {report}));
    sink(
        prom::NewConstMetric(report_duration_, prom::ValueType::kGauge, outcome.seconds, {report}));
  }
  sink(prom::NewConstMetric(scrape_duration_, prom::ValueType::kGauge, scrape_seconds, {}));
}

void NextDNSMetrics::Collect(const prom::MetricSink& sink) const {
  const auto scrape_start = clock_();
  // The reports all at once; their samples and log lines in the order of
  // their definitions.
  std::vector<ReportOutcome> outcomes(reports_.size());
  // The deadline is read here, on the thread that runs Collect, and handed on as a plain bound
  // together with the clock.
  const api::CollectBounds bounds{.answer_by = ScrapeDeadline::Current(), .clock = clock_};
  // The index is the report's place in definitions_, and outcomes already has its full size, so
  // each answer lands in its own slot. The callback refers to locals of this scrape and must not
  // run after CollectAll returns.
  client_->CollectAll(definitions_, bounds, [&](std::size_t index, api::ReportAnswer answer) {
    outcomes[index] = CollectReport(sink, reports_[index], std::move(answer));
  });
  // Read before the outcomes are handed over: it covers the calls and the reports' samples, but
  // not the samples below. Starting at 10 s and ending at 11.5 s gives 1.5.
  const double scrape_seconds = SecondsBetween(scrape_start, clock_());
  CollectOutcomes(sink, outcomes, scrape_seconds);
  // One failed report among three gives nextdns_up 0, while the other two keep their report_up of
  // 1.
  bool all_succeeded = true;
  for (const ReportOutcome& outcome : outcomes) all_succeeded = all_succeeded && outcome.succeeded;
  sink(prom::NewConstMetric(up_, prom::ValueType::kGauge, all_succeeded ? 1 : 0, {}));
}

}  // namespace fathomly::metrics
