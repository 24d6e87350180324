#include "utils/os_error.h"

#include <fmt/format.h>

#include <cctype>
#include <cstring>

#include "utils/ascii.h"

namespace fathomly::utils {

std::string ErrnoText(int error_number) {
  char buffer[256];
  // The GNU strerror_r may return a static text instead of filling buffer.
  std::string text = ::strerror_r(error_number, buffer, sizeof buffer);
  const auto is_upper = [](char c) { return std::isupper(static_cast<unsigned char>(c)) != 0; };
  if (!text.empty() && is_upper(text[0]) && !(text.size() > 1 && is_upper(text[1]))) {
    text[0] = ToLowerAscii(text[0]);
  }
  return text;
}

std::string PathErrorText(std::string_view operation, std::string_view path, int error_number) {
  return fmt::format("{} {}: {}", operation, path, ErrnoText(error_number));
}

}  // namespace fathomly::utils
