// The report table against the reports as we mean them, written out by hand
// in support/expected_reports.h: every other test reads the table, so this is
// where a slip in it (a path, a label, a metric's name, the order) shows.

#include "api/reports.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/expected_reports.h"
#include "support/reports.h"

namespace fathomly::api {
namespace {

using fathomly::testing::ExpectedField;
using fathomly::testing::ExpectedReport;
using fathomly::testing::ExpectedReports;

TEST(ReportTable, IsTheReportsWeMeanInTheirOrder) {
  const std::span<const ReportDefinition> table = Reports();
  ASSERT_EQ(table.size(), ExpectedReports().size());
  for (std::size_t i = 0; i < table.size(); ++i) {
    const ReportDefinition& report = table[i];
    const ExpectedReport& expected = ExpectedReports()[i];
    SCOPED_TRACE(std::string(expected.path));
    EXPECT_EQ(report.path, expected.path);
    EXPECT_EQ(report.subject, expected.subject);
    EXPECT_EQ(fathomly::testing::ExtraQuery(report), expected.extra_query);
    std::vector<std::string_view> members;
    std::vector<std::string_view> labels;
    for (const LabelField& field : report.fields) {
      members.push_back(field.member);
      labels.push_back(field.label);
    }
    std::vector<std::string_view> expected_members;
    std::vector<std::string_view> expected_labels;
    for (const ExpectedField& field : expected.fields) {
      expected_members.push_back(field.member);
      expected_labels.push_back(field.label);
    }
    EXPECT_EQ(members, expected_members);
    EXPECT_EQ(labels, expected_labels);
    std::vector<std::string_view> metrics;
    for (const MetricDefinition& metric : report.metrics) metrics.push_back(metric.name);
    EXPECT_EQ(metrics, expected.metrics);
    EXPECT_EQ(FindReport(expected.path), &report);
  }
  EXPECT_EQ(FindReport("nosuchreport"), nullptr);
}

}  // namespace
}  // namespace fathomly::api
