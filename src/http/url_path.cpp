/*
 * Rewrites URL path text in passes over its bytes, keeping no state between calls. CleanPath works
 * on segments as written, so an escaped dot such as "%2E" is an ordinary segment to it. EscapePath
 * and HexEscapeNonAscii write escapes through one helper, in upper-case hex. UnescapePath undoes
 * one level only: "%252F" becomes "%2F".
 */
#include "http/url_path.h"

#include <vector>

#include "utils/ascii.h"

namespace fathomly::http {
namespace {

void AppendPercentEscape(std::string& out, unsigned char byte) {
  out += '%';
  utils::AppendHexByte(out, byte, utils::HexCase::kUpper);
}

bool StandsInPath(char c) {
  if (utils::IsAsciiAlphanumeric(c)) return true;
  switch (c) {
    case '-':
    case '_':
    case '.':
    case '~':
    case '$':
    case '&':
    case '+':
    case ',':
    case '/':
    case ':':
    case ';':
    case '=':
    case '@':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string CleanPath(std::string_view path) {
  std::vector<std::string_view> segments;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view segment = path.substr(start, end - start);
    // The segments act as a stack: "/a/../b//" pushes a, drops it at "..", pushes b, skips the
    // empty ones and ends as "/b/".
    if (segment == "..") {
      if (!segments.empty()) segments.pop_back();
    } else if (!segment.empty() && segment != ".") {
      segments.push_back(segment);
    }
    start = end + 1;
  }

  std::string clean;
  for (const std::string_view segment : segments) {
    clean += '/';
    clean += segment;
  }
  // Nothing is left for "/a/.." or "/", and the single test adds one slash, not two.
  if (clean.empty() || (!path.empty() && path.back() == '/')) clean += '/';
  return clean;
}

std::string EscapePath(std::string_view path) {
  std::string escaped;
  escaped.reserve(path.size());
  for (const char c : path) {
    if (StandsInPath(c)) {
      escaped += c;
    } else {
      AppendPercentEscape(escaped, static_cast<unsigned char>(c));
    }
  }
  return escaped;
}

Result<std::string> UnescapePath(std::string_view escaped) {
  std::string text;
  text.reserve(escaped.size());
  for (std::size_t i = 0; i < escaped.size(); ++i) {
    if (escaped[i] != '%') {
      text += escaped[i];
      continue;
    }
    // A position past the end counts as a bad digit, so "%4" at the end of the text fails without
    // being read beyond it.
    const int high = i + 1 < escaped.size() ? utils::HexValue(escaped[i + 1]) : -1;
    const int low = i + 2 < escaped.size() ? utils::HexValue(escaped[i + 2]) : -1;
    if (high < 0 || low < 0) {
      return fathomly::Error{"invalid URL escape \"" + std::string(escaped.substr(i, 3)) + "\""};
    }
    text += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return text;
}

std::string HexEscapeNonAscii(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    // Where char is signed, bytes from 0x80 up are negative and the comparison needs the unsigned
    // value.
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80) {
      AppendPercentEscape(escaped, byte);
    } else {
      escaped += c;
    }
  }
  return escaped;
}

}  // namespace fathomly::http
