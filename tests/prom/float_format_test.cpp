/*
 * Runs one table of doubles through the writers of both text formats and compares the results
 * exactly. The formats differ for finite values whose shortest text has neither a point nor an
 * exponent: OpenMetrics then adds ".0", so 42 becomes "42.0" while 1e6 is "1e+06" in both. Both
 * drop the sign of negative zero, which AppendShortestFloat keeps.
 */
#include "prom/float_format.h"

#include <gtest/gtest.h>

#include <limits>

namespace fathomly::prom {
namespace {

struct FloatCase {
  double value;
  const char* text;         // Prometheus text 0.0.4
  const char* openmetrics;  // OpenMetrics
};

// Expected texts are those of Go's strconv.FormatFloat(v, 'g', -1, 64), which
// Prometheus client libraries write.
const FloatCase kFloatCases[] = {
    {0, "0", "0.0"},
    {-0.0, "0", "0.0"},
    {1, "1", "1.0"},
    {-1, "-1", "-1.0"},
    {42, "42", "42.0"},
    {0.1, "0.1", "0.1"},
    {1.5, "1.5", "1.5"},
    {123456, "123456", "123456.0"},
    {999999, "999999", "999999.0"},
    {100000, "100000", "100000.0"},
    {120, "120", "120.0"},
    {-123.45, "-123.45", "-123.45"},
    {-0.00123, "-0.00123", "-0.00123"},
    {98765.4321, "98765.4321", "98765.4321"},
    {1e6, "1e+06", "1e+06"},
    {1234567, "1.234567e+06", "1.234567e+06"},
    {0.0001, "0.0001", "0.0001"},
    {0.00001, "1e-05", "1e-05"},
    {0.000123, "0.000123", "0.000123"},
    {1.5e-7, "1.5e-07", "1.5e-07"},
    {1e100, "1e+100", "1e+100"},
    {-2.5e21, "-2.5e+21", "-2.5e+21"},
    {1.0 / 3, "0.3333333333333333", "0.3333333333333333"},
    {9007199254740993.0, "9.007199254740992e+15", "9.007199254740992e+15"},
    {std::numeric_limits<double>::infinity(), "+Inf", "+Inf"},
    {-std::numeric_limits<double>::infinity(), "-Inf", "-Inf"},
    {std::numeric_limits<double>::quiet_NaN(), "NaN", "NaN"},
    {std::numeric_limits<double>::denorm_min(), "5e-324", "5e-324"},
    {std::numeric_limits<double>::max(), "1.7976931348623157e+308", "1.7976931348623157e+308"},
};

TEST(FloatFormat, WritesValuesAsPrometheusClientsDo) {
  for (const auto& c : kFloatCases) {
    // The writers append, so each call needs an empty string of its own.
    std::string text;
    AppendTextFloat(text, c.value);
    EXPECT_EQ(text, c.text) << "value " << c.value;
    std::string openmetrics;
    AppendOpenMetricsFloat(openmetrics, c.value);
    EXPECT_EQ(openmetrics, c.openmetrics) << "value " << c.value;
  }
}

// What the string already holds must survive, since callers build a line piece by piece.
TEST(FloatFormat, ShortestKeepsTheSignOfZeroAndAppends) {
  std::string out = "x=";
  AppendShortestFloat(out, -0.0);
  EXPECT_EQ(out, "x=-0");
}

}  // namespace
}  // namespace fathomly::prom
