#pragma once
// Names for the cases of parameterised tests, so that ctest lists the same
// readable names in every build.

#include <cctype>
#include <string>
#include <string_view>

namespace fathomly::testing {

// The case's text as a test name: letters and digits kept, any other byte
// written as "_" and its hex code; "Empty" for no text.
inline std::string NameOf(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string name;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte)) {
      name += c;
    } else {
      name += {'_', kHex[byte >> 4], kHex[byte & 15]};
    }
  }
  return name.empty() ? "Empty" : name;
}

}  // namespace fathomly::testing
