#include "utils/duration.h"

#include <array>
#include <cstdint>
#include <optional>

#include "utils/ascii.h"

namespace fathomly::utils {
namespace {

constexpr std::uint64_t kNanosecond = 1;
constexpr std::uint64_t kMicrosecond = 1000 * kNanosecond;
constexpr std::uint64_t kMillisecond = 1000 * kMicrosecond;
constexpr std::uint64_t kSecond = 1000 * kMillisecond;
constexpr std::uint64_t kMinute = 60 * kSecond;
constexpr std::uint64_t kHour = 60 * kMinute;
constexpr std::uint64_t kDay = 24 * kHour;
constexpr std::uint64_t kWeek = 7 * kDay;
constexpr std::uint64_t kLimit = std::uint64_t{1} << 63;  // magnitude of the most negative value

// Quotes text for an error message: bytes outside printable ASCII become
// \xNN, and a double quote or backslash gets a backslash.
std::string Quote(std::string_view text) {
  std::string quoted = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80 || byte < 0x20) {
      quoted += "\\x";
      AppendHexByte(quoted, byte, HexCase::kLower);
      continue;
    }
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

std::optional<std::uint64_t> UnitValue(std::string_view unit, DurationUnits units) {
  if (unit == "ns") return kNanosecond;
  if (unit == "us" || unit == "\u00b5s" || unit == "\u03bcs") return kMicrosecond;
  if (unit == "ms") return kMillisecond;
  if (unit == "s") return kSecond;
  if (unit == "m") return kMinute;
  if (unit == "h") return kHour;
  if (units.days_and_weeks && unit == "d") return kDay;
  if (units.days_and_weeks && unit == "w") return kWeek;
  return std::nullopt;
}

// Consumes leading digits; nullopt when the number passes 2^63.
std::optional<std::uint64_t> LeadingInt(std::string_view& text) {
  std::uint64_t value = 0;
  std::size_t i = 0;
  for (; i < text.size() && IsDigit(text[i]); ++i) {
    if (value > kLimit / 10) return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
    if (value > kLimit) return std::nullopt;
  }
  text.remove_prefix(i);
  return value;
}

// Consumes leading fraction digits; past 2^63 it stops gaining precision
// rather than failing.
struct Fraction {
  std::uint64_t digits = 0;
  double scale = 1;
};
Fraction LeadingFraction(std::string_view& text) {
  Fraction fraction;
  bool overflow = false;
  std::size_t i = 0;
  for (; i < text.size() && IsDigit(text[i]); ++i) {
    if (overflow) continue;
    if (fraction.digits > (kLimit - 1) / 10) {
      overflow = true;
      continue;
    }
    const std::uint64_t next = fraction.digits * 10 + static_cast<std::uint64_t>(text[i] - '0');
    if (next > kLimit) {
      overflow = true;
      continue;
    }
    fraction.digits = next;
    fraction.scale *= 10;
  }
  text.remove_prefix(i);
  return fraction;
}

Error Invalid(std::string_view original) {
  return Error{"time: invalid duration " + Quote(original)};
}

}  // namespace

Result<std::chrono::nanoseconds> ParseDuration(std::string_view text, DurationUnits units) {
  const std::string_view original = text;
  bool negative = false;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text == "0") return std::chrono::nanoseconds{0};
  if (text.empty()) return Invalid(original);

  std::uint64_t total = 0;
  while (!text.empty()) {
    if (!(text[0] == '.' || IsDigit(text[0]))) return Invalid(original);

    const std::size_t before_int = text.size();
    const std::optional<std::uint64_t> whole = LeadingInt(text);
    if (!whole) return Invalid(original);
    const bool has_int = before_int != text.size();

    Fraction fraction;
    bool has_fraction = false;
    if (!text.empty() && text[0] == '.') {
      text.remove_prefix(1);
      const std::size_t before_fraction = text.size();
      fraction = LeadingFraction(text);
      has_fraction = before_fraction != text.size();
    }
    if (!has_int && !has_fraction) return Invalid(original);

    std::size_t unit_length = 0;
    while (unit_length < text.size() && text[unit_length] != '.' && !IsDigit(text[unit_length])) {
      ++unit_length;
    }
    if (unit_length == 0) {
      return Error{"time: missing unit in duration " + Quote(original)};
    }
    const std::string_view unit_text = text.substr(0, unit_length);
    text.remove_prefix(unit_length);
    const std::optional<std::uint64_t> unit = UnitValue(unit_text, units);
    if (!unit) {
      return Error{"time: unknown unit " + Quote(unit_text) + " in duration " + Quote(original)};
    }

    if (*whole > kLimit / *unit) return Invalid(original);
    std::uint64_t value = *whole * *unit;
    if (fraction.digits > 0) {
      // A double keeps nanosecond accuracy here: the fraction of one unit is
      // below 2^53 ns for every unit up to a week.
      value += static_cast<std::uint64_t>(static_cast<double>(fraction.digits) *
                                          (static_cast<double>(*unit) / fraction.scale));
      if (value > kLimit) return Invalid(original);
    }
    total += value;
    if (total > kLimit) return Invalid(original);
  }
  if (negative) {
    // -2^63 is representable; its magnitude is not, so negate in unsigned.
    return std::chrono::nanoseconds{static_cast<std::int64_t>(~total + 1)};
  }
  if (total > kLimit - 1) return Invalid(original);
  return std::chrono::nanoseconds{static_cast<std::int64_t>(total)};
}

namespace {

// Writes digits of value / 10^precision's fraction, omitting trailing zeros
// (and the point when the fraction is zero), backwards into buffer[..end).
std::size_t FormatFraction(char* buffer, std::size_t end, std::uint64_t& value, int precision) {
  bool print = false;
  for (int i = 0; i < precision; ++i) {
    const auto digit = static_cast<char>(value % 10);
    print = print || digit != 0;
    if (print) buffer[--end] = static_cast<char>('0' + digit);
    value /= 10;
  }
  if (print) buffer[--end] = '.';
  return end;
}

std::size_t FormatInt(char* buffer, std::size_t end, std::uint64_t value) {
  if (value == 0) {
    buffer[--end] = '0';
    return end;
  }
  while (value > 0) {
    buffer[--end] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  return end;
}

}  // namespace

std::string FormatDuration(std::chrono::nanoseconds duration) {
  // The longest text is "-2562047h47m16.854775808s".
  std::array<char, 32> buffer{};
  std::size_t start = buffer.size();
  const std::int64_t count = duration.count();
  const bool negative = count < 0;
  std::uint64_t magnitude = static_cast<std::uint64_t>(count);
  if (negative) magnitude = ~magnitude + 1;

  if (magnitude < kSecond) {
    // Below a second the text uses the largest smaller unit: "1.2ms".
    int precision = 0;
    buffer[--start] = 's';
    if (magnitude == 0) return "0s";
    if (magnitude < kMicrosecond) {
      buffer[--start] = 'n';
    } else if (magnitude < kMillisecond) {
      precision = 3;
      buffer[--start] = '\xb5';  // U+00B5 MICRO SIGN in UTF-8
      buffer[--start] = '\xc2';
    } else {
      precision = 6;
      buffer[--start] = 'm';
    }
    start = FormatFraction(buffer.data(), start, magnitude, precision);
    start = FormatInt(buffer.data(), start, magnitude);
  } else {
    buffer[--start] = 's';
    start = FormatFraction(buffer.data(), start, magnitude, 9);
    start = FormatInt(buffer.data(), start, magnitude % 60);
    magnitude /= 60;
    if (magnitude > 0) {
      buffer[--start] = 'm';
      start = FormatInt(buffer.data(), start, magnitude % 60);
      magnitude /= 60;
      // Hours are the largest unit: days differ in length.
      if (magnitude > 0) {
        buffer[--start] = 'h';
        start = FormatInt(buffer.data(), start, magnitude);
      }
    }
  }
  if (negative) buffer[--start] = '-';
  return std::string(buffer.data() + start, buffer.size() - start);
}

}  // namespace fathomly::utils
