#include "api/query.h"

#include <curl/curl.h>

#include <memory>

namespace fathomly::api {
namespace {

bool IsUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '~';
}

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

struct CurlTextDeleter {
  void operator()(char* text) const { curl_free(text); }
};

Error UrlError(const std::string& url, CURLUcode code) {
  return Error{"parse \"" + url + "\": " + curl_url_strerror(code)};
}

}  // namespace

std::string FormEscape(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string escaped;
  escaped.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (IsUnreserved(c)) {
      escaped += ch;
    } else if (c == ' ') {
      escaped += '+';
    } else {
      escaped += '%';
      escaped += kHex[c >> 4];
      escaped += kHex[c & 0x0F];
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

QueryParams RequestQuery(const QueryParams& extra) {
  QueryParams query{{"from", {"86400"}}, {"limit", {"100"}}};
  for (const auto& [name, values] : extra) {
    if (values.empty()) continue;
    query[name].push_back(values.front());
  }
  return query;
}

Result<std::string> WithQuery(const std::string& url, const std::string& query) {
  const UrlHandle handle(curl_url());
  if (!handle) return Error{"parse \"" + url + "\": out of memory"};
  // The path is kept as given ("." and ".." segments too).
  if (const CURLUcode code =
          curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), CURLU_PATH_AS_IS);
      code != CURLUE_OK) {
    return UrlError(url, code);
  }
  curl_url_set(handle.get(), CURLUPART_QUERY, nullptr, 0);
  curl_url_set(handle.get(), CURLUPART_FRAGMENT, nullptr, 0);
  char* text = nullptr;
  if (const CURLUcode code = curl_url_get(handle.get(), CURLUPART_URL, &text, 0);
      code != CURLUE_OK) {
    return UrlError(url, code);
  }
  const std::unique_ptr<char, CurlTextDeleter> owned(text);
  // Appended by hand: libcurl would rewrite the escapes in lower case.
  return std::string(owned.get()) + "?" + query;
}

}  // namespace fathomly::api
