#include "api/query.h"

#include <algorithm>

#include "https/url.h"
#include "utils/ascii.h"

namespace fathomly::api {
namespace {

bool IsUnreserved(unsigned char c) {
  return utils::IsAsciiAlphanumeric(static_cast<char>(c)) || c == '-' || c == '_' || c == '.' ||
         c == '~';
}

void AppendEscaped(std::string& out, unsigned char c) {
  out += '%';
  utils::AppendHexByte(out, c, utils::HexCase::kUpper);
}

}  // namespace

std::string FormEscape(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (IsUnreserved(c)) {
      escaped += ch;
    } else if (c == ' ') {
      escaped += '+';
    } else {
      AppendEscaped(escaped, c);
    }
  }
  return escaped;
}

std::string PathSegmentEscape(std::string_view text) {
  const bool dots_only = !text.empty() && text.find_first_not_of('.') == std::string_view::npos;
  std::string escaped;
  escaped.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (IsUnreserved(c) && !(dots_only && c == '.')) {
      escaped += ch;
    } else {
      AppendEscaped(escaped, c);
    }
  }
  return escaped;
}

std::string EncodeQuery(const QueryParams& params) {
  // std::map orders std::string keys by unsigned byte value.
  std::string query;
  for (const auto& [name, values] : params) {
    const std::string escaped_name = FormEscape(name);
    for (const auto& value : values) {
      if (!query.empty()) query += '&';
      query += escaped_name;
      query += '=';
      query += FormEscape(value);
    }
  }
  return query;
}

std::string FromParameter(const QueryWindow& window) {
  if (!window.length) return std::string(kFixedFrom);
  using std::chrono::seconds;
  const auto since_epoch = (window.now() - *window.length).time_since_epoch();
  const seconds whole = std::chrono::floor<seconds>(since_epoch);
  return std::to_string(std::max<seconds::rep>(whole.count(), 0));
}

QueryParams RequestQuery(const QueryParams& extra, std::string_view from) {
  QueryParams query{{"from", {std::string(from)}}, {"limit", {"100"}}};
  for (const auto& [name, values] : extra) {
    if (values.empty()) continue;
    query[name].push_back(values.front());
  }
  return query;
}

Result<std::string> WithQuery(const std::string& url, const std::string& query) {
  if (const Result<https::URL> parsed = https::ParseURL(url); !parsed.ok()) return parsed.error();
  // The URL is kept as written up to its own query or fragment, which are
  // replaced; only a missing path gets its "/".
  std::string kept = url.substr(0, url.find_first_of("?#"));
  if (kept.find('/', kept.find("://") + 3) == std::string::npos) kept += '/';
  return kept + "?" + query;
}

}  // namespace fathomly::api
