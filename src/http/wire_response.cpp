/*
 * Builds Beast responses from a handler's output or, for refusals, from a status and a detail.
 * Both ways set the version before keep_alive, because Beast chooses the Connection field by
 * version. The handler's fields are filtered as they are copied, and the framing fields are set
 * after them. Since MakeWireResponse drops the handler's Connection field, a caller must carry the
 * result of HandlerClosesConnection into context.keep_alive for a requested close to take effect.
 */
#include "http/wire_response.h"

#include <algorithm>
#include <boost/beast/http/field.hpp>
#include <string>

#include "http/http_date.h"
#include "http/status_text.h"
#include "utils/ascii.h"

namespace fathomly::http {
namespace {

namespace beast_http = boost::beast::http;
using utils::EqualsIgnoringAsciiCase;
using utils::TrimSpace;

bool IsTokenChar(char c) {
  if (utils::IsAsciiAlphanumeric(c)) return true;
  static constexpr std::string_view kMarks = "!#$%&'*+-.^_`|~";
  return kMarks.find(c) != std::string_view::npos;
}

bool IsValidFieldName(std::string_view name) {
  if (name.empty()) return false;
  for (const char c : name) {
    if (!IsTokenChar(c)) return false;
  }
  return true;
}

// A line break in a value would let a handler's data start a header of its
// own; it becomes a space.
std::string SanitizeFieldValue(std::string value) {
  for (char& c : value) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return value;
}

bool BodyAllowed(int status) { return status >= 200 && status != 204 && status != 304; }

// The server decides these fields itself.
bool IsFramingField(std::string_view name) {
  return EqualsIgnoringAsciiCase(name, "Content-Length") ||
         EqualsIgnoringAsciiCase(name, "Transfer-Encoding") ||
         EqualsIgnoringAsciiCase(name, "Connection");
}

void SetStatus(WireResponse& response, int status) {
  response.result(static_cast<unsigned>(status));
  // A code without a phrase gets a made-up reason, such as "status code 299".
  const std::string_view text = StatusText(status);
  response.reason(text.empty() ? "status code " + std::to_string(status) : std::string(text));
}

}  // namespace

bool HandlerClosesConnection(const ResponseWriter& w) {
  for (const std::string& value : w.header().Values("Connection")) {
    std::string_view tokens = value;
    while (!tokens.empty()) {
      const std::size_t comma = tokens.find(',');
      // For "keep-alive, close" the first round compares "keep-alive", the second " close" after
      // trimming. Without a comma, substr takes the whole rest.
      if (EqualsIgnoringAsciiCase(TrimSpace(tokens.substr(0, comma)), "close")) return true;
      tokens = comma == std::string_view::npos ? std::string_view() : tokens.substr(comma + 1);
    }
  }
  return false;
}

WireResponse MakeWireResponse(ResponseWriter& w, const ResponseContext& context) {
  WireResponse response;
  // Beast's result() throws above 999, so a status out of range is answered as 500 instead.
  const int status = (w.status() >= 100 && w.status() <= 999) ? w.status() : 500;
  SetStatus(response, status);
  response.version(context.version == 10 ? 10 : 11);

  for (const auto& [name, value] : w.header().fields()) {
    if (!IsValidFieldName(name) || IsFramingField(name)) continue;
    // insert adds a field where set would replace it, so a name that occurs repeatedly, as
    // Set-Cookie may, keeps each value.
    response.insert(name, SanitizeFieldValue(value));
  }
  if (!w.header().Has("Date")) {
    response.set(beast_http::field::date, FormatHTTPDate(std::chrono::system_clock::now()));
  }

  // For 1xx, 204 and 304 no Content-Length is set here and the body stays in the writer.
  if (BodyAllowed(status)) {
    std::string& body = w.mutable_body();
    if (!context.head) {
      // The size is taken before the move, which leaves body's content unspecified.
      response.content_length(body.size());
      response.body() = std::move(body);
    } else if (!body.empty()) {
      response.content_length(body.size());
    } else if (const std::string length = w.header().Get("Content-Length"); !length.empty()) {
      // A HEAD handler may state the size GET would send without writing it.
      response.set(beast_http::field::content_length, SanitizeFieldValue(length));
    }
  }
  response.keep_alive(context.keep_alive);
  return response;
}

// The status must be at most 999, since it goes to Beast unchecked. 400 with detail "bad target"
// gives the body "400 Bad Request: bad target".
WireResponse MakeRefusal(int status, std::string_view detail) {
  WireResponse response;
  SetStatus(response, status);
  response.version(11);
  response.set(beast_http::field::content_type, "text/plain; charset=utf-8");
  response.set(beast_http::field::date, FormatHTTPDate(std::chrono::system_clock::now()));
  std::string body = std::to_string(status) + " " + std::string(StatusText(status));
  if (!detail.empty()) body += ": " + std::string(detail);
  response.content_length(body.size());
  response.body() = std::move(body);
  response.keep_alive(false);
  return response;
}

}  // namespace fathomly::http
