#include "flags/convert.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>

#include "utils/ascii.h"
#include "utils/duration.h"

namespace fathomly::flags {
namespace {

using utils::IsDigit;

// digits [. digits] | . digits, then an optional exponent; no sign.
bool IsDecimalNumber(std::string_view text) {
  std::size_t i = 0;
  std::size_t digits = 0;
  while (i < text.size() && IsDigit(text[i])) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && IsDigit(text[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    const std::size_t exponent_start = i;
    while (i < text.size() && IsDigit(text[i])) ++i;
    if (i == exponent_start) return false;
  }
  return i == text.size();
}

Error IntegerError(std::string_view text, std::string_view reason) {
  return Error{"invalid integer value \"" + std::string(text) + "\": " + std::string(reason)};
}

}  // namespace

Result<std::int64_t> ParseInteger(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (!IsDecimalNumber(digits)) return IntegerError(text, "not a decimal number");

  // strtod tells overflow (HUGE_VAL) from underflow (a tiny number, cut to
  // 0 anyway); the syntax was checked above, so it reads the whole text. The
  // process keeps the "C" locale, so the decimal point is '.'.
  const std::string number(digits);
  errno = 0;
  const double magnitude = std::strtod(number.c_str(), nullptr);
  if (errno == ERANGE && std::isinf(magnitude)) {
    return IntegerError(text, "out of the range of a 64-bit floating-point number");
  }
  const double value = std::trunc(negative ? -magnitude : magnitude);
  // Every double in [-2^63, 2^63) converts exactly; nothing outside does.
  if (!(value >= -9223372036854775808.0 && value < 9223372036854775808.0)) {
    return IntegerError(text, "out of the range of a 64-bit integer");
  }
  return static_cast<std::int64_t>(value);
}

Result<FlagValue> ConvertValue(FlagKind kind, std::string_view text) {
  switch (kind) {
    case FlagKind::kBool:
      return FlagValue{!(text.empty() || text == "false")};
    case FlagKind::kText:
      return FlagValue{std::string(text)};
    case FlagKind::kTextList:
      return FlagValue{std::vector<std::string>{std::string(text)}};
    case FlagKind::kDuration: {
      auto duration = utils::ParseDuration(text, utils::DurationUnits{.days_and_weeks = true});
      if (!duration) return duration.error();
      return FlagValue{*duration};
    }
    case FlagKind::kInteger: {
      auto integer = ParseInteger(text);
      if (!integer) return integer.error();
      return FlagValue{*integer};
    }
  }
  return Error{"unknown flag kind"};
}

}  // namespace fathomly::flags
