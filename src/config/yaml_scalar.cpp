#include "config/yaml_scalar.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "config/scalar_patterns.h"
#include "utils/ascii.h"

namespace fathomly::config {
namespace {

constexpr std::string_view kTrueWords[] = {"y",  "Y",  "yes",  "Yes",  "YES", "on",
                                           "On", "ON", "true", "True", "TRUE"};
constexpr std::string_view kFalseWords[] = {"n",   "N",   "no",    "No",    "NO",   "off",
                                            "Off", "OFF", "false", "False", "FALSE"};
constexpr std::string_view kNullWords[] = {"", "~", "null", "Null", "NULL"};

template <std::size_t N>
bool OneOf(std::string_view text, const std::string_view (&words)[N]) {
  for (const std::string_view word : words) {
    if (text == word) return true;
  }
  return false;
}

std::optional<double> SpecialFloat(std::string_view text) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  for (const std::string_view word : {".inf", ".Inf", ".INF", "+.inf", "+.Inf", "+.INF"}) {
    if (text == word) return kInf;
  }
  for (const std::string_view word : {"-.inf", "-.Inf", "-.INF"}) {
    if (text == word) return -kInf;
  }
  for (const std::string_view word : {".nan", ".NaN", ".NAN"}) {
    if (text == word) return std::numeric_limits<double>::quiet_NaN();
  }
  return std::nullopt;
}

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

// An unsigned integer in the given base; nullopt on a bad digit or past 2^64-1.
std::optional<std::uint64_t> ParseUnsigned(std::string_view digits, int base) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  for (const char c : digits) {
    const int digit = DigitValue(c);
    if (digit >= base) return std::nullopt;
    const auto d = static_cast<std::uint64_t>(digit);
    if (value > (kMax - d) / static_cast<std::uint64_t>(base)) return std::nullopt;
    value = value * static_cast<std::uint64_t>(base) + d;
  }
  return value;
}

// Integer text with an optional sign and the prefixes 0x, 0o, 0b, or a
// leading 0 for octal. Returns the magnitude and the sign.
struct IntegerText {
  std::uint64_t magnitude = 0;
  bool negative = false;
  bool had_sign = false;
};
std::optional<IntegerText> ParseIntegerText(std::string_view text) {
  IntegerText result;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    result.negative = text[0] == '-';
    result.had_sign = true;
    text.remove_prefix(1);
  }
  int base = 10;
  if (text.size() >= 2 && text[0] == '0') {
    const char marker = text[1];
    if (marker == 'x' || marker == 'X') {
      base = 16;
      text.remove_prefix(2);
    } else if (marker == 'o' || marker == 'O') {
      base = 8;
      text.remove_prefix(2);
    } else if (marker == 'b' || marker == 'B') {
      base = 2;
      text.remove_prefix(2);
    } else {
      base = 8;
      text.remove_prefix(1);
    }
  }
  const std::optional<std::uint64_t> magnitude = ParseUnsigned(text, base);
  if (!magnitude) return std::nullopt;
  result.magnitude = *magnitude;
  return result;
}

std::optional<ResolvedScalar> ResolveInteger(const std::string& plain) {
  const std::optional<IntegerText> parsed = ParseIntegerText(plain);
  if (!parsed) return std::nullopt;
  constexpr std::uint64_t kInt64Limit = std::uint64_t{1} << 63;
  ResolvedScalar scalar{.kind = ScalarKind::kInt, .integer = std::nullopt, .floating = 0};
  if (parsed->negative) {
    if (parsed->magnitude > kInt64Limit) return std::nullopt;
    scalar.integer = static_cast<std::int64_t>(~parsed->magnitude + 1);
    return scalar;
  }
  if (parsed->magnitude < kInt64Limit) {
    scalar.integer = static_cast<std::int64_t>(parsed->magnitude);
    return scalar;
  }
  // Larger values are integers still when written without a sign.
  if (parsed->had_sign) return std::nullopt;
  return scalar;
}

std::optional<double> ParseFloatText(const std::string& text) {
  errno = 0;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size()) return std::nullopt;
  if (errno == ERANGE && std::isinf(value)) return std::nullopt;
  return value;
}

}  // namespace

ResolvedScalar ResolvePlainScalar(std::string_view text) {
  ResolvedScalar scalar;
  if (text.empty()) return scalar;
  if (OneOf(text, kNullWords)) return {.kind = ScalarKind::kNull, .integer = {}, .floating = 0};
  if (OneOf(text, kTrueWords) || OneOf(text, kFalseWords)) {
    return {.kind = ScalarKind::kBool, .integer = {}, .floating = 0};
  }
  if (const auto special = SpecialFloat(text)) {
    return {.kind = ScalarKind::kFloat, .integer = {}, .floating = *special};
  }

  const char first = text[0];
  if (first == '.') {
    // Only a plain decimal fraction such as ".5" or ".5e3".
    if (LooksLikeFloat(std::string(text))) {
      if (const auto value = ParseFloatText(std::string(text))) {
        return {.kind = ScalarKind::kFloat, .integer = {}, .floating = *value};
      }
    }
    return scalar;
  }
  const bool digit = utils::IsDigit(first);
  if (!digit && first != '+' && first != '-') return scalar;

  const std::string original(text);
  if (digit && text.size() >= 4 && LooksLikeTimestamp(original)) {
    return {.kind = ScalarKind::kTimestamp, .integer = {}, .floating = 0};
  }
  // Underscores group digits and carry no value.
  std::string plain;
  for (const char c : text) {
    if (c != '_') plain += c;
  }
  if (auto integer = ResolveInteger(plain)) return *integer;
  if (LooksLikeFloat(plain)) {
    if (const auto value = ParseFloatText(plain)) {
      return {.kind = ScalarKind::kFloat, .integer = {}, .floating = *value};
    }
  }
  return scalar;
}

std::string_view ShortTag(ScalarKind kind) {
  switch (kind) {
    case ScalarKind::kNull:
      return "!!null";
    case ScalarKind::kBool:
      return "!!bool";
    case ScalarKind::kInt:
      return "!!int";
    case ScalarKind::kFloat:
      return "!!float";
    case ScalarKind::kTimestamp:
      return "!!timestamp";
    case ScalarKind::kStr:
      return "!!str";
  }
  return "!!str";
}

}  // namespace fathomly::config
