// Every value the real exporter serves, compared with the data the mock API
// held. The expected series are worked out here from the mock's raw JSON
// answers, fetched straight from the mock, so that a fault anywhere between
// the API's answer and the exposition (decoding, reduction, labelling,
// serializing) shows as a wrong, missing or extra series.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "api/reports.h"
#include "support/exporter.h"
#include "support/mock_api.h"
#include "support/reports.h"

namespace fathomly::testing {
namespace {

using nlohmann::json;

// A series as Prometheus identifies it: the name and the labels by name. A
// label with an empty value is the same as no label, so none is kept.
using Labels = std::map<std::string, std::string>;
using Series = std::map<std::string, double>;  // SeriesKey -> value

std::string SeriesKey(const std::string& name, const Labels& labels) {
  std::string key = name + "{";
  for (const auto& [label, value] : labels) {
    if (!value.empty()) key += label + "=" + json(value).dump() + ",";
  }
  return key + "}";
}

// The durations of this scrape's calls: their values are the scrape's own,
// not the API's data.
const char* const kDurationFamilies[] = {"nextdns_report_duration_seconds",
                                         "nextdns_scrape_duration_seconds"};

// nextdns_up, nextdns_report_up and the reports' families.
std::vector<std::string> Families() {
  std::vector<std::string> families = {"nextdns_up", "nextdns_report_up"};
  for (std::string& family : ReportFamilies()) families.push_back(std::move(family));
  return families;
}

constexpr char kProfile[] = "abc123";

// The status report's three figures: every status counts once in the total,
// with its last row; "allowed" and "blocked" are their own rows (0 without).
void AddStatusSeries(const json& rows, Series& expected) {
  std::map<std::string, double> last_by_status;
  for (const json& row : rows) {
    last_by_status[row.value("status", "")] = row.at("queries").get<double>();
  }
  double total = 0;
  for (const auto& [status, queries] : last_by_status) total += queries;
  const auto figure = [&](const char* status) {
    const auto found = last_by_status.find(status);
    return found == last_by_status.end() ? 0.0 : found->second;
  };
  const Labels labels{{"profile", kProfile}};
  expected[SeriesKey("nextdns_queries_total", labels)] = total;
  expected[SeriesKey("nextdns_allowed_queries_total", labels)] = figure("allowed");
  expected[SeriesKey("nextdns_blocked_queries_total", labels)] = figure("blocked");
}

// One sample per row of a report that is not reduced: its one metric,
// labelled with the profile and the row's members as the report's fields
// name them. Two rows with the same labels would fail their report (a series
// is served once), so the mock's data must not hold any.
void AddRowSeries(const api::ReportDefinition& report, const json& rows, Series& expected) {
  ASSERT_EQ(report.metrics.size(), 1u) << report.path;
  const std::string metric(report.metrics[0].name);
  for (const json& row : rows) {
    Labels labels{{"profile", kProfile}};
    for (const api::LabelField& field : report.fields) {
      labels[std::string(field.label)] = row.value(std::string(field.member), "");
    }
    const auto [at, added] = expected.emplace(
        SeriesKey(metric, labels), row.at(std::string(report.count_member)).get<double>());
    ASSERT_TRUE(added) << "the mock's " << report.path << " answer repeats " << at->first;
  }
}

// The "data" rows of one report, straight from the mock, asked with the
// report's own query ("" or "name=value&...").
json FetchRows(const MockAPI& mock, const std::string& report, const std::string& query = "") {
  HTTPRequestOptions options;
  options.headers = {"X-Api-Key: test-key"};
  const HTTPResponse answer =
      HTTPGet(mock.HTTPURL() + "/profiles/" + kProfile + "/analytics/" + report + "?limit=100" +
                  (query.empty() ? "" : "&" + query),
              options);
  EXPECT_EQ(answer.status, 200) << report << ": " << answer.error << answer.body;
  const json parsed = json::parse(answer.body, nullptr, false);
  if (!parsed.is_object() || !parsed.contains("data") || !parsed.at("data").is_array()) {
    ADD_FAILURE() << report << ": not an object with a \"data\" array: " << answer.body;
    return json::array();
  }
  return parsed.at("data");
}

// The text exposition's value of a label: "\\", "\"" and "\n" are escaped.
std::string ReadLabelValue(std::istringstream& in) {
  std::string value;
  for (char c = 0; in.get(c) && c != '"';) {
    if (c == '\\' && in.get(c)) c = c == 'n' ? '\n' : c;
    value += c;
  }
  return value;
}

// The samples of a text exposition (format 0.0.4) whose name starts with
// prefix; comment lines are skipped.
Series ParseSamples(const std::string& exposition, const std::string& prefix) {
  Series samples;
  std::istringstream lines(exposition);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == '#' || !line.starts_with(prefix)) continue;
    std::istringstream in(line);
    std::string name;
    Labels labels;
    for (char c = 0; in.get(c) && c != ' ' && c != '{';) name += c;
    if (line[name.size()] == '{') {
      for (char c = 0; in.get(c) && c != '}';) {
        if (c == ',') continue;
        std::string label(1, c);
        while (in.get(c) && c != '=') label += c;
        in.get(c);  // the opening quote
        labels[label] = ReadLabelValue(in);
      }
      in.get();  // the space before the value
    }
    std::string value;
    in >> value;
    const auto [at, added] =
        samples.emplace(SeriesKey(name, labels), std::strtod(value.c_str(), nullptr));
    EXPECT_TRUE(added) << "served twice: " << at->first;
  }
  return samples;
}

// Takes the series of a family out of the set and returns them.
Series TakeFamily(Series& samples, const std::string& family) {
  Series taken;
  for (auto at = samples.lower_bound(family + "{");
       at != samples.end() && at->first.starts_with(family + "{");) {
    taken.insert(*at);
    at = samples.erase(at);
  }
  return taken;
}

// What differs between the two sets, one line per series.
std::vector<std::string> Differences(const Series& expected, const Series& served) {
  std::vector<std::string> differences;
  for (const auto& [key, value] : expected) {
    const auto found = served.find(key);
    if (found == served.end()) {
      differences.push_back("missing " + key);
    } else if (found->second != value) {
      std::ostringstream text;
      text.precision(17);
      text << key << " served " << found->second << ", the API held " << value;
      differences.push_back(text.str());
    }
  }
  for (const auto& [key, value] : served) {
    if (!expected.contains(key)) differences.push_back("not in the API's data: " + key);
  }
  return differences;
}

TEST(ServedValues, EverySampleMatchesTheMocksData) {
  MockAPI mock;
  ASSERT_TRUE(mock.ready()) << "the mock API did not start";
  ExporterOptions options;
  options.env = mock.ExporterEnv();
  Exporter exporter(options);
  ASSERT_TRUE(exporter.WaitUntilServing()) << exporter.process().Stderr();

  // Asked without its filter, the mock ranks other domains than the blocked
  // ones: a scrape that left the filter out would serve rows this test does
  // not expect.
  ASSERT_NE(FetchRows(mock, "domains"), FetchRows(mock, "domains", "status=blocked"));

  Series expected;
  for (const api::ReportDefinition& report : api::Reports()) {
    const json rows = FetchRows(mock, std::string(report.path), ExtraQuery(report));
    if (report.reduce == nullptr) {
      AddRowSeries(report, rows, expected);
    } else if (report.path == "status") {
      AddStatusSeries(rows, expected);
    } else {
      ADD_FAILURE() << "no expected series worked out for the reduced report " << report.path;
    }
  }
  expected[SeriesKey("nextdns_up", {})] = 1;
  for (const std::string& report : ReportPaths()) {
    expected[SeriesKey("nextdns_report_up", {{"report", report}})] = 1;
  }
  ASSERT_FALSE(::testing::Test::HasFailure());

  HTTPRequestOptions scrape_options;
  scrape_options.timeout = std::chrono::seconds(60);
  scrape_options.headers = {"Accept: text/plain;version=0.0.4"};
  const HTTPResponse scrape = HTTPGet(exporter.URL("/metrics"), scrape_options);
  ASSERT_EQ(scrape.status, 200) << scrape.body;
  Series served = ParseSamples(scrape.body, "nextdns_");

  // A duration for each report's call and one for the whole scrape, none
  // negative; the rest is compared with the API's data.
  const Series report_durations = TakeFamily(served, kDurationFamilies[0]);
  const Series scrape_durations = TakeFamily(served, kDurationFamilies[1]);
  EXPECT_EQ(report_durations.size(), ReportCount());
  for (const std::string& report : ReportPaths()) {
    const auto found = report_durations.find(SeriesKey(kDurationFamilies[0], {{"report", report}}));
    ASSERT_NE(found, report_durations.end()) << report;
    EXPECT_GE(found->second, 0) << report;
  }
  ASSERT_EQ(scrape_durations.size(), 1u);
  EXPECT_GE(scrape_durations.begin()->second, 0);

  // Data the mock did not send would prove nothing: every family is there.
  for (const std::string& family : Families()) {
    const auto first = expected.lower_bound(family + "{");
    EXPECT_TRUE(first != expected.end() && first->first.starts_with(family + "{")) << family;
  }
  EXPECT_THAT(Differences(expected, served), ::testing::IsEmpty());
}

}  // namespace
}  // namespace fathomly::testing
