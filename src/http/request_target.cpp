#include "http/request_target.h"

#include "http/url_path.h"
#include "utils/ascii.h"

namespace fathomly::http {
namespace {

// Length of a leading "scheme:" (scheme = letter *(letter / digit / "+-.")),
// or 0 when the text does not start with one.
std::size_t SchemeLength(std::string_view text) {
  if (text.empty() || !utils::IsAsciiLetter(text[0])) return 0;
  for (std::size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ':') return i + 1;
    if (!utils::IsAsciiAlphanumeric(c) && c != '+' && c != '-' && c != '.') return 0;
  }
  return 0;
}

}  // namespace

Result<RequestTarget> ParseRequestTarget(std::string_view method, std::string_view target) {
  for (const char c : target) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      return fathomly::Error{"invalid control character in URL"};
    }
  }
  if (target == "*") return RequestTarget{.path = "*", .raw_query = ""};
  if (method == "CONNECT" && !target.starts_with('/')) return RequestTarget{};

  std::string_view rest = target;
  std::string raw_query;
  if (const std::size_t question = rest.find('?'); question != std::string_view::npos) {
    raw_query = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }

  if (!rest.starts_with('/')) {
    const std::size_t scheme = SchemeLength(rest);
    if (scheme == 0) return fathomly::Error{"invalid URI for request"};
    rest.remove_prefix(scheme);
    if (!rest.starts_with("//")) {
      // An opaque URI such as "mailto:x" names no path.
      return RequestTarget{.path = "", .raw_query = std::move(raw_query)};
    }
    rest.remove_prefix(2);
    const std::size_t path_start = rest.find('/');
    rest = path_start == std::string_view::npos ? std::string_view() : rest.substr(path_start);
  }

  Result<std::string> path = UnescapePath(rest);
  if (!path) return path.error();
  return RequestTarget{.path = std::move(path.value()), .raw_query = std::move(raw_query)};
}

}  // namespace fathomly::http
