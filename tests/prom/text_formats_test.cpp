/*
 * Compares, byte for byte, what the text and OpenMetrics writers produce from hand-built metric
 * families, and checks which families they refuse. Both writers are given the same MixedFamilies,
 * so the two long expected strings can be read side by side to see where the formats differ. Each
 * write is asserted to succeed before its output is compared.
 */
#include <gtest/gtest.h>

#include "family_builders.h"
#include "prom/openmetrics_serializer.h"
#include "prom/text_serializer.h"

namespace fathomly::prom {
namespace {

using prometheus::MetricType;
using testing::Family;
using testing::MixedFamilies;
using testing::Sample;

// Quotes stay bare in help text but are escaped in label values, while backslashes and line breaks
// are escaped in both. The UTF-8 bytes of a label value pass through unchanged.
TEST(TextSerializer, WritesHelpTypeAndEscapedSamples) {
  std::string out;
  ASSERT_TRUE(WriteText(MixedFamilies(), out));
  EXPECT_EQ(out,
            "# HELP errors_total Errors \"seen\".\n"
            "# TYPE errors_total counter\n"
            "errors_total{cause=\"encoding\"} 0\n"
            "errors_total{cause=\"gathering\"} 3\n"
            "# HELP queries Queries per\\ndevice \\\\ name.\n"
            "# TYPE queries gauge\n"
            "queries{id=\"a\",name=\"Bob's \\\"phone\\\"\\nC:\\\\\"} 12.5\n"
            "queries{id=\"b\",name=\"caf\xc3\xa9\"} 1e+06\n"
            "# HELP up \n"
            "# TYPE up untyped\n"
            "up 1\n");
}

// Only the HELP and TYPE lines lose the suffix; the samples keep errors_total. Whole values gain a
// decimal, so 3 becomes 3.0, but 1e+06 has an exponent and stays. Quotes in help are escaped here,
// and untyped is spelled unknown.
TEST(OpenMetricsSerializer, StripsTotalFromCounterNamesAndEndsWithEof) {
  std::string out;
  ASSERT_TRUE(WriteOpenMetrics(MixedFamilies(), out));
  EXPECT_EQ(out,
            "# HELP errors Errors \\\"seen\\\".\n"
            "# TYPE errors counter\n"
            "errors_total{cause=\"encoding\"} 0.0\n"
            "errors_total{cause=\"gathering\"} 3.0\n"
            "# HELP queries Queries per\\ndevice \\\\ name.\n"
            "# TYPE queries gauge\n"
            "queries{id=\"a\",name=\"Bob's \\\"phone\\\"\\nC:\\\\\"} 12.5\n"
            "queries{id=\"b\",name=\"caf\xc3\xa9\"} 1e+06\n"
            "# HELP up \n"
            "# TYPE up unknown\n"
            "up 1.0\n"
            "# EOF\n");
}

TEST(OpenMetricsSerializer, AddsTotalToCountersNamedWithoutIt) {
  std::string out;
  ASSERT_TRUE(WriteOpenMetrics(
      {Family("requests", "R.", MetricType::Counter, {Sample({}, 2, MetricType::Counter)})}, out));
  EXPECT_EQ(out,
            "# HELP requests R.\n"
            "# TYPE requests counter\n"
            "requests_total 2.0\n"
            "# EOF\n");
}

TEST(OpenMetricsSerializer, EmptyExpositionIsJustEof) {
  std::string out;
  ASSERT_TRUE(WriteOpenMetrics({}, out));
  EXPECT_EQ(out, "# EOF\n");
}

TEST(TextFormats, WriteTimestamps) {
  auto sample = Sample({}, 1, MetricType::Gauge);
  // In milliseconds: the text format writes this integer as it is, while OpenMetrics writes
  // seconds, giving 1.700000000123e+09.
  sample.timestamp_ms = 1700000000123;
  const std::vector families = {Family("g", "h", MetricType::Gauge, {sample})};
  std::string text;
  ASSERT_TRUE(WriteText(families, text));
  EXPECT_EQ(text, "# HELP g h\n# TYPE g gauge\ng 1 1700000000123\n");
  std::string openmetrics;
  ASSERT_TRUE(WriteOpenMetrics(families, openmetrics));
  EXPECT_EQ(openmetrics, "# HELP g h\n# TYPE g gauge\ng 1.0 1.700000000123e+09\n# EOF\n");
}

TEST(TextFormats, RefuseFamiliesTheyCannotWrite) {
  struct Case {
    const char* name;
    prometheus::MetricFamily family;
    const char* error_part;
  };
  // The summary family holds a gauge sample, so the type named in the error is the family's.
  const Case cases[] = {
      {"no samples", Family("empty", "h", MetricType::Gauge, {}), "has no metrics"},
      {"no name", Family("", "h", MetricType::Gauge, {Sample({}, 1, MetricType::Gauge)}),
       "has no name"},
      {"summary", Family("s", "h", MetricType::Summary, {Sample({}, 1, MetricType::Gauge)}),
       "unsupported type SUMMARY"},
  };
  for (const auto& c : cases) {
    std::string out;
    const auto text = WriteText({c.family}, out);
    ASSERT_FALSE(text) << c.name;
    EXPECT_NE(text.error().what().find(c.error_part), std::string::npos) << text.error().what();
    const auto openmetrics = WriteOpenMetrics({c.family}, out);
    ASSERT_FALSE(openmetrics) << c.name;
    // Both writers must word a refusal identically.
    EXPECT_EQ(openmetrics.error().what(), text.error().what());
  }
}

}  // namespace
}  // namespace fathomly::prom
