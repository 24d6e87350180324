#pragma once
// The reports as the tests go through them, all read from the table the
// exporter uses (api::Reports()): adding a report to the table adds it to
// every test that covers all of them.

#include <cstddef>
#include <string>
#include <vector>

#include "api/reports.h"

namespace fathomly::testing {

// How many reports a scrape calls, one API request each.
inline std::size_t ReportCount() { return api::Reports().size(); }

// The reports' path segments in the order a scrape calls them, as the labels
// of nextdns_report_up and nextdns_report_duration_seconds.
inline std::vector<std::string> ReportPaths() {
  std::vector<std::string> paths;
  for (const api::ReportDefinition& report : api::Reports()) paths.emplace_back(report.path);
  return paths;
}

// The metric families the reports become, in the order of the table.
inline std::vector<std::string> ReportFamilies() {
  std::vector<std::string> families;
  for (const api::ReportDefinition& report : api::Reports()) {
    for (const api::MetricDefinition& metric : report.metrics) families.emplace_back(metric.name);
  }
  return families;
}

// The report's own query parameters as a query text, "name=value&...";
// empty for most reports.
inline std::string ExtraQuery(const api::ReportDefinition& report) {
  std::string text;
  for (const api::QueryParameter& parameter : report.extra_query) {
    if (!text.empty()) text += '&';
    text += std::string(parameter.name) + "=" + std::string(parameter.value);
  }
  return text;
}

}  // namespace fathomly::testing
