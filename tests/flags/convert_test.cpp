/*
 * Pins down which texts ParseInteger accepts for an integer and how it refuses the others. A text
 * is read as a decimal floating-point number and then cut to 64 bits, so fractions and exponents
 * are fine. A refusal quotes the text and gives one of three reasons, depending on the step that
 * failed.
 */
#include "flags/convert.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace fathomly::flags {
namespace {

TEST(ParseInteger, ReadsDecimalNumbersCutTowardZero) {
  struct IntegerCase {
    const char* text;
    std::int64_t want;
  };
  // 9223372036854774784 is 2^63 - 1024, the largest double below 2^63, so it comes through
  // exactly. 1e-400 is too small for a double and gives 0, not an error.
  const IntegerCase cases[] = {
      {"100", 100},
      {"1e2", 100},
      {"100.9", 100},
      {"-100.9", -100},
      {"+7", 7},
      {"-0", 0},
      {".5", 0},
      {"5.", 5},
      {"2.5E1", 25},
      {"1e-400", 0},
      {"007", 7},
      {"9223372036854774784", 9223372036854774784},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
  };
  for (const auto& c : cases) {
    const auto got = ParseInteger(c.text);
    ASSERT_TRUE(got.ok()) << c.text << ": " << got.error().message;
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

TEST(ParseInteger, NamesTheTextAndTheReason) {
  struct ErrorCase {
    const char* text;
    const char* reason;
  };
  // -2^63 is itself a valid integer, so the negative case has to be the next double below it,
  // -2^63 - 2048.
  const ErrorCase cases[] = {
      {"", "not a decimal number"},
      {"abc", "not a decimal number"},
      {" 5", "not a decimal number"},
      {"5 ", "not a decimal number"},
      {"1_000", "not a decimal number"},
      {"0x10", "not a decimal number"},
      {"inf", "not a decimal number"},
      {"NaN", "not a decimal number"},
      {".", "not a decimal number"},
      {"1e", "not a decimal number"},
      {"--5", "not a decimal number"},
      {"1e400", "out of the range of a 64-bit floating-point number"},
      {"9223372036854775808", "out of the range of a 64-bit integer"},
      {"-9223372036854777856", "out of the range of a 64-bit integer"},
  };
  for (const auto& c : cases) {
    const auto got = ParseInteger(c.text);
    ASSERT_FALSE(got.ok()) << c.text << " gave " << *got;
    EXPECT_EQ(got.error().message,
              "invalid integer value \"" + std::string(c.text) + "\": " + c.reason);
  }
}

}  // namespace
}  // namespace fathomly::flags
