#include "prom/float_format.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace fathomly::prom {
namespace {

// Decimal exponent of a shortest scientific text such as "1.234e+06".
int ExponentOf(std::string_view scientific) {
  const auto e = scientific.find('e');
  return std::atoi(scientific.data() + e + 1);
}

}  // namespace

void AppendShortestFloat(std::string& out, double value) {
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
  const auto fixed =
      std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed);
  out.append(buffer.data(), fixed.ptr);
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
  const std::size_t start = out.size();
  AppendShortestFloat(out, value);
  if (std::isnan(value) || std::isinf(value)) return;
  if (out.find_first_of(".e", start) == std::string::npos) out += ".0";
}

}  // namespace fathomly::prom
