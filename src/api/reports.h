#pragma once
// The analytics reports of one NextDNS profile, each defined once: where the
// API serves it, which members its rows carry, and which metrics it becomes.
// The client, the JSON decoding, the collector and the mock API all read this
// table; adding a report means adding one entry to it.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace fathomly::api {

// One row of a report: the texts that become labels, in the order of the
// report's label fields, and the row's count.
struct Row {
  std::vector<std::string> labels;
  // A number, or for a report that counts exactly (CountKind::kInteger) an
  // integer.
  std::variant<double, std::int64_t> count;
};
using Rows = std::vector<Row>;

// A row's count as a sample value.
double CountOf(const Row& row);

// One text member of a row and the label it fills.
struct LabelField {
  std::string_view member;  // as the API spells it; matched in any letter case
  std::string_view label;
};

// One extra parameter of a report's query.
struct QueryParameter {
  std::string_view name;
  std::string_view value;
};

// How a row's count member is decoded: any finite number, or only an integer
// literal within the signed 64-bit range.
enum class CountKind { kNumber, kInteger };

// One metric family: full name and help text.
struct MetricDefinition {
  std::string_view name;
  std::string_view help;
};

// Reduces a report's rows to one value per metric of the report.
using Reducer = std::vector<double> (*)(const Rows& rows);

struct ReportDefinition {
  std::string_view path;     // the last segment of the report's URL; the label `report`
  std::string_view subject;  // what the log messages call it, e.g. "query types"
  std::span<const QueryParameter> extra_query = {};  // none for most reports
  std::span<const LabelField> fields;                // a row's texts, in the order of their labels
  std::string_view count_member = "queries";
  CountKind count_kind = CountKind::kNumber;
  std::span<const MetricDefinition> metrics;  // in the order they are described
  // Without a reducer every row becomes one sample of the one metric,
  // labelled with the profile and the row's labels. With one, the rows become
  // one sample per metric, labelled with the profile only.
  Reducer reduce = nullptr;
};

// The reports in the order a scrape calls them and the metrics are listed.
std::span<const ReportDefinition> Reports();

// The report with this path segment, or nullptr.
const ReportDefinition* FindReport(std::string_view path);

// The collector's own metrics, listed with the reports' ones.
inline constexpr MetricDefinition kUpMetric{"nextdns_up", "Was the last scrape successful."};
inline constexpr MetricDefinition kReportUpMetric{
    "nextdns_report_up",
    "1 when this report's API call succeeded in this scrape, 0 when it failed."};
inline constexpr MetricDefinition kReportDurationMetric{
    "nextdns_report_duration_seconds",
    "Duration of this report's API call in this scrape, in seconds."};
inline constexpr MetricDefinition kScrapeDurationMetric{
    "nextdns_scrape_duration_seconds", "Duration of all report calls of this scrape, in seconds."};

}  // namespace fathomly::api
