#include "http/redirect.h"

#include <string>

#include "http/status_text.h"
#include "http/url_path.h"

namespace fathomly::http {
namespace {

// True when the url names its own scheme or host, so it is not resolved
// against the request's path.
bool HasSchemeOrHost(std::string_view url) {
  if (url.starts_with("//")) return true;
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  const std::size_t delimiter = url.find_first_of("/?#");
  return delimiter == std::string_view::npos || colon < delimiter;
}

std::string MakeAbsolute(std::string_view url, std::string_view request_path) {
  std::string absolute;
  if (!url.starts_with('/')) {
    const std::string_view base = request_path.empty() ? "/" : request_path;
    absolute = std::string(base.substr(0, base.rfind('/') + 1));
  }
  absolute += url;

  std::string query;
  if (const std::size_t question = absolute.find('?'); question != std::string::npos) {
    query = absolute.substr(question);
    absolute.resize(question);
  }
  return CleanPath(absolute) + query;
}

std::string HtmlEscape(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '&':
        escaped += "&amp;";
        break;
      case '\'':
        escaped += "&#39;";
        break;
      case '"':
        escaped += "&#34;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

}  // namespace

void Redirect(ResponseWriter& w, const Request& r, std::string_view url, int status) {
  const std::string location = HasSchemeOrHost(url) ? std::string(url) : MakeAbsolute(url, r.path);

  const bool had_content_type = w.header().Has("Content-Type");
  w.header().Set("Location", HexEscapeNonAscii(location));
  if (!had_content_type && (r.method == "GET" || r.method == "HEAD")) {
    w.header().Set("Content-Type", "text/html; charset=utf-8");
  }
  w.WriteHeader(status);
  if (!had_content_type && r.method == "GET") {
    w.Write("<a href=\"" + HtmlEscape(location) + "\">" + std::string(StatusText(status)) +
            "</a>.\n\n");
  }
}

}  // namespace fathomly::http
