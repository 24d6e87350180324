#pragma once
// ASCII character classes and case folding for the protocol texts the system
// reads and writes (HTTP fields, URLs, YAML scalars, flag values). They never
// consult the C locale: a protocol's "digit" or "letter" is ASCII whatever
// LANG says, and a byte above 0x7F is never a letter.

#include <string>
#include <string_view>

namespace fathomly::utils {

constexpr bool IsDigit(char c) { return c >= '0' && c <= '9'; }

constexpr bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

constexpr bool IsAsciiAlphanumeric(char c) { return IsAsciiLetter(c) || IsDigit(c); }

// The value of one hexadecimal digit of either case, -1 for any other byte.
constexpr int HexValue(char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

enum class HexCase { kLower, kUpper };

// Appends byte as exactly two hexadecimal digits ("0a" or "0A").
inline void AppendHexByte(std::string& out, unsigned char byte, HexCase letter_case) {
  const std::string_view digits =
      letter_case == HexCase::kUpper ? "0123456789ABCDEF" : "0123456789abcdef";
  out += digits[byte >> 4];
  out += digits[byte & 0x0F];
}

constexpr char ToLowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string ToLowerAscii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = ToLowerAscii(c);
  return lower;
}

constexpr bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ToLowerAscii(a[i]) != ToLowerAscii(b[i])) return false;
  }
  return true;
}

// text without any of characters at its start and its end.
constexpr std::string_view Trim(std::string_view text, std::string_view characters) {
  const std::size_t first = text.find_first_not_of(characters);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(characters) - first + 1);
}

// text without spaces and tabs at its start and its end: the optional white
// space around HTTP field values and list entries.
constexpr std::string_view TrimSpace(std::string_view text) { return Trim(text, " \t"); }

}  // namespace fathomly::utils
