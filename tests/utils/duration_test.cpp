/*
 * Reads and writes durations in Go's notation, held as a signed 64-bit count of nanoseconds.
 * Tables pair a text with the duration or the exact error message it must give, and others pair a
 * duration with its text. The last test joins the two halves by formatting a count and parsing the
 * text back. Days and weeks need an option that the plain call leaves off.
 */
#include "utils/duration.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>

namespace fathomly::utils {
namespace {

using std::chrono::hours;
using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// The ends of the range, about 292 years either way. Negating kMin overflows the type, so a parser
// or formatter that works on the positive value needs room for one more than kMax.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

struct ParseCase {
  const char* text;
  nanoseconds want;
};

TEST(ParseDuration, ReadsGoNotation) {
  // A bare number is accepted here only as zero, and digits may be absent on one side of the
  // point. Both the micro sign U+00B5 and the Greek letter U+03BC are read. The long fraction of
  // an hour comes to slightly under 1200000000000 ns, so cutting off the exact product would end
  // one nanosecond short.
  const ParseCase cases[] = {
      {"0", nanoseconds{0}},
      {"-0", nanoseconds{0}},
      {"+0", nanoseconds{0}},
      {"0s", nanoseconds{0}},
      {"5s", seconds{5}},
      {"-5s", seconds{-5}},
      {"+5s", seconds{5}},
      {"1.5s", milliseconds{1500}},
      {"1.s", seconds{1}},
      {".5s", milliseconds{500}},
      {"1h30m", minutes{90}},
      {"168h", hours{168}},
      {"1h1m1s1ms1us1ns",
       hours{1} + minutes{1} + seconds{1} + milliseconds{1} + microseconds{1} + nanoseconds{1}},
      {"2\u00b5s", microseconds{2}},
      {"2\u03bcs", microseconds{2}},
      {"10ns", nanoseconds{10}},
      {"1.000000001s", nanoseconds{1000000001}},
      {"0.3333333333333333333h", nanoseconds{1200000000000}},
      // The extreme values, each way.
      {"9223372036854775807ns", nanoseconds{kMax}},
      {"2562047h47m16.854775807s", nanoseconds{kMax}},
      {"-9223372036854775808ns", nanoseconds{kMin}},
      {"-2562047h47m16.854775808s", nanoseconds{kMin}},
  };
  for (const auto& c : cases) {
    const auto got = ParseDuration(c.text);
    ASSERT_TRUE(got.ok()) << c.text << ": " << got.error().message;
    EXPECT_EQ(got->count(), c.want.count()) << c.text;
  }
}

struct ErrorCase {
  const char* text;
  const char* want;
};

TEST(ParseDuration, RejectsWithGoMessages) {
  // A unit runs from its number to the next digit or the end of the text, so "1s 2m" fails on the
  // unit "s ", space included. Overflow is reported as an invalid duration: 2562048h is 9223372800
  // s, and the type ends near 9223372036 s.
  const ErrorCase cases[] = {
      {"", R"(time: invalid duration "")"},
      {"-", R"(time: invalid duration "-")"},
      {"s", R"(time: invalid duration "s")"},
      {".s", R"(time: invalid duration ".s")"},
      {"1s 2m", R"(time: unknown unit "s " in duration "1s 2m")"},
      {" 1s", R"(time: invalid duration " 1s")"},
      {"5", R"(time: missing unit in duration "5")"},
      {"1h5", R"(time: missing unit in duration "1h5")"},
      {"7d", R"(time: unknown unit "d" in duration "7d")"},
      {"2w", R"(time: unknown unit "w" in duration "2w")"},
      {"3x", R"(time: unknown unit "x" in duration "3x")"},
      {"9223372036854775808ns", R"(time: invalid duration "9223372036854775808ns")"},
      {"2562048h", R"(time: invalid duration "2562048h")"},
      {"99999999999999999999s", R"(time: invalid duration "99999999999999999999s")"},
      {"-9223372036854775809ns", R"(time: invalid duration "-9223372036854775809ns")"},
      // Non-ASCII and control bytes are escaped, quotes get a backslash.
      {"1\xc3\xa9", R"(time: unknown unit "\xc3\xa9" in duration "1\xc3\xa9")"},
      {"\"1s\"", R"(time: invalid duration "\"1s\"")"},
      {"1s\n", R"(time: unknown unit "s\x0a" in duration "1s\x0a")"},
  };
  for (const auto& c : cases) {
    const auto got = ParseDuration(c.text);
    // The value is read for the message only if the assertion fails, which is when there is one.
    ASSERT_FALSE(got.ok()) << c.text << " parsed as " << got->count();
    EXPECT_EQ(got.error().message, c.want) << c.text;
  }
}

TEST(ParseDuration, DaysAndWeeksOnlyWhenAllowed) {
  const DurationUnits calendar{.days_and_weeks = true};
  // A sign covers the whole text: "-1w1d" is -(168 + 24) = -192 hours.
  const ParseCase cases[] = {
      {"1d", hours{24}},
      {"2d", hours{48}},
      {"1d12h", hours{36}},
      {"1w", hours{168}},
      {"1.5w", hours{252}},
      {"-1w1d", hours{-192}},
      {"106751d23h47m16.854775807s", nanoseconds{kMax}},
  };
  for (const auto& c : cases) {
    const auto got = ParseDuration(c.text, calendar);
    ASSERT_TRUE(got.ok()) << c.text << ": " << got.error().message;
    EXPECT_EQ(got->count(), c.want.count()) << c.text;
    EXPECT_FALSE(ParseDuration(c.text).ok()) << c.text << " accepted without days and weeks";
  }
  // 15251 weeks are 106757 days, past the 106751 whole days that fit; 15250 weeks would still fit.
  const auto too_long = ParseDuration("15251w", calendar);
  ASSERT_FALSE(too_long.ok());
  EXPECT_EQ(too_long.error().message, R"(time: invalid duration "15251w")");
}

struct FormatCase {
  nanoseconds duration;
  const char* want;
};

TEST(FormatDuration, GivesGoText) {
  // Below a second one unit is used, with a fraction if needed. From a minute up, the smaller
  // units stay even when zero, as in "2m0s".
  const FormatCase cases[] = {
      {nanoseconds{0}, "0s"},
      {nanoseconds{1}, "1ns"},
      {nanoseconds{1100}, "1.1\u00b5s"},
      {microseconds{2}, "2\u00b5s"},
      {nanoseconds{2200000}, "2.2ms"},
      {seconds{1}, "1s"},
      {milliseconds{1500}, "1.5s"},
      {seconds{90}, "1m30s"},
      {minutes{2}, "2m0s"},
      {hours{168}, "168h0m0s"},
      {hours{1} + nanoseconds{1}, "1h0m0.000000001s"},
      {seconds{-1}, "-1s"},
      {nanoseconds{-1500}, "-1.5\u00b5s"},
      {nanoseconds{kMax}, "2562047h47m16.854775807s"},
      {nanoseconds{kMin}, "-2562047h47m16.854775808s"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatDuration(c.duration), c.want) << c.duration.count();
  }
}

TEST(FormatDuration, TextParsesBackToTheSameDuration) {
  // Several samples sit beside a change of unit: 999, 1000 and 1001, or 59999999999, one
  // nanosecond short of a minute.
  const std::int64_t samples[] = {
      0,          1,           999,           1000,           1001, 999999, 1000000, 123456789,
      1000000000, 59999999999, 3600000000000, 86399999999999, kMax, kMin,   -7};
  for (const std::int64_t sample : samples) {
    const std::string text = FormatDuration(nanoseconds{sample});
    const auto back = ParseDuration(text);
    ASSERT_TRUE(back.ok()) << text << ": " << back.error().message;
    EXPECT_EQ(back->count(), sample) << text;
  }
}

}  // namespace
}  // namespace fathomly::utils
