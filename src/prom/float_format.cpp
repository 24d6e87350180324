/*
 * Appends doubles as text to a string the caller may already have partly filled.
 * AppendShortestFloat does the main work: to_chars finds the shortest digits in scientific form,
 * ExponentOf reads the exponent, and AppendAsFixed lays the digits out again when plain decimals
 * are wanted. The text and OpenMetrics forms settle zero themselves and pass other values on to
 * it.
 */
#include "prom/float_format.h"

#include <array>
#include <charconv>
#include <cmath>
#include <string_view>

namespace fathomly::prom {
namespace {

// Rewrites a shortest scientific text ("-1.2345e+02") as a plain decimal
// ("-123.45") with the same digits; for exponents from -4 to 5 only.
void AppendAsFixed(std::string& out, std::string_view scientific, int exponent) {
  if (scientific.front() == '-') {
    out += '-';
    scientific.remove_prefix(1);
  }
  const std::string_view mantissa = scientific.substr(0, scientific.find('e'));
  std::array<char, 24> digits{};  // at most 17 significant digits
  std::size_t count = 0;
  for (const char c : mantissa) {
    if (c != '.') digits[count++] = c;
  }
  // 1.5e-03 has exponent -3: "0.", two zeros, then the digits 15 give 0.0015.
  if (exponent < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out.append(digits.data(), count);
    return;
  }
  // Digits before the point. 1.2345e+02 has 3 of them and splits into 123 and 45; 1e+05 needs 6
  // but has one digit, so five zeros fill it up to 100000.
  const auto whole = static_cast<std::size_t>(exponent) + 1;
  if (count <= whole) {
    out.append(digits.data(), count);
    out.append(whole - count, '0');
    return;
  }
  out.append(digits.data(), whole);
  out += '.';
  out.append(digits.data() + whole, count - whole);
}

// Needs a text with an 'e' in it. from_chars takes a minus sign but no plus, hence the skipped
// '+'.
int ExponentOf(std::string_view scientific) {
  const auto e = scientific.find('e');
  int exponent = 0;
  const char* first = scientific.data() + e + 1;
  if (*first == '+') ++first;
  std::from_chars(first, scientific.data() + scientific.size(), exponent);
  return exponent;
}

}  // namespace

void AppendShortestFloat(std::string& out, double value) {
  // NaN and the infinities must leave before to_chars: their texts have no exponent for ExponentOf
  // to read.
  if (std::isnan(value)) {
    out += "NaN";
    return;
  }
  if (std::isinf(value)) {
    out += value > 0 ? "+Inf" : "-Inf";
    return;
  }
  std::array<char, 64> buffer{};
  const auto scientific = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                        std::chars_format::scientific);
  const std::string_view text(buffer.data(),
                              static_cast<std::size_t>(scientific.ptr - buffer.data()));
  const int exponent = ExponentOf(text);
  if (exponent < -4 || exponent >= 6) {
    // to_chars writes the exponent with a sign and at least two digits,
    // exactly the layout wanted.
    out += text;
    return;
  }
  AppendAsFixed(out, text, exponent);
}

void AppendTextFloat(std::string& out, double value) {
  if (value == 0) {
    out += '0';
    return;
  }
  AppendShortestFloat(out, value);
}

void AppendOpenMetricsFloat(std::string& out, double value) {
  if (value == 0) {
    out += "0.0";
    return;
  }
  // The search below starts here, so a '.' or 'e' from text already in the string is not mistaken
  // for this number's.
  const std::size_t start = out.size();
  AppendShortestFloat(out, value);
  // Without this return the check below would turn "NaN" into "NaN.0".
  if (std::isnan(value) || std::isinf(value)) return;
  if (out.find_first_of(".e", start) == std::string::npos) out += ".0";
}

}  // namespace fathomly::prom
