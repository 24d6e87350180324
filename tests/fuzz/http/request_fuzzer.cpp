// libFuzzer target: any bytes as what a client sends on a connection. They go
// through the server's request parser, the request-target split and the
// route table as the session does it. Beyond "no crash, no leak, no
// undefined behaviour", it checks:
//   - the parser reads the same request whether the bytes arrive at once or
//     in small pieces, as they do from a socket, and refuses the same
//     requests: chunked framing over its cap is refused however it arrives;
//   - while a body is read, what waits unparsed stays under the cap on
//     chunked framing (the session's read buffer never holds more);
//   - a route's handler only sees a path its pattern claims;
//   - following a redirect of the route table never redirects again.

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "http/handler.h"
#include "http/mux.h"
#include "http/request_parser.h"
#include "http/request_target.h"
#include "http/url_path.h"

namespace {

using fathomly::http::Request;
using fathomly::http::ResponseWriter;

void Check(bool condition) {
  if (!condition) std::abort();
}

// The body, as the session reads it once the head is done: what is buffered
// goes through PutBody, and each read adds no more than the buffer's room
// under the cap on chunked framing. True when the parser is done with it.
bool ParseBody(fathomly::http::RequestParser& parser, std::string_view bytes, std::size_t piece,
               std::string& pending, std::size_t& offered) {
  constexpr std::size_t kCap = fathomly::http::kMaxChunkFramingBytes;
  for (;;) {
    boost::beast::error_code ec;
    pending.erase(0, parser.PutBody(pending, ec));
    if (ec) return false;
    if (parser.is_done()) return true;
    Check(pending.size() < kCap);
    if (offered == bytes.size()) return false;  // the body is cut short
    const std::size_t more = std::min({piece, bytes.size() - offered, kCap - pending.size()});
    pending.append(bytes.substr(offered, more));
    offered += more;
  }
}

// Feeds the parser `piece` more bytes at a time, keeping what it has not
// consumed, as the session's read buffer does: the head through put(), which
// stops at its end as the session's read of a head does, the body through
// ParseBody. Returns the request once the parser is done, or nothing on a
// parse error or when the bytes end first.
std::optional<Request> Parse(std::string_view bytes, std::size_t piece) {
  fathomly::http::RequestParser parser;
  parser.eager(false);
  std::string pending;
  std::size_t offered = 0;
  boost::beast::error_code ec;
  while (!parser.is_done()) {
    if (parser.is_header_done()) {
      if (!ParseBody(parser, bytes, piece, pending, offered)) return std::nullopt;
      break;
    }
    if (offered < bytes.size()) {
      const std::size_t more = std::min(piece, bytes.size() - offered);
      pending.append(bytes.substr(offered, more));
      offered += more;
    } else if (pending.empty()) {
      // As Beast's own reads do: the end of the stream before any byte is
      // no request at all (and put_eof requires that some bytes came).
      if (!parser.got_some()) return std::nullopt;
      parser.put_eof(ec);
      if (ec || !parser.is_done()) return std::nullopt;
      break;
    }
    const std::size_t used = parser.put(boost::asio::buffer(pending.data(), pending.size()), ec);
    // What the parser consumed is gone, also when it asks for more.
    pending.erase(0, used);
    if (ec == boost::beast::http::error::need_more) {
      ec = {};
      if (offered == bytes.size()) return std::nullopt;  // the head or body is cut short
      continue;
    }
    if (ec) return std::nullopt;
    if (used == 0 && offered == bytes.size()) return std::nullopt;  // nothing more to read
  }
  Request request = std::move(parser.request());
  const auto target = fathomly::http::ParseRequestTarget(request.method, request.target);
  if (!target) return std::nullopt;
  request.path = target->path;
  request.raw_query = target->raw_query;
  return request;
}

bool SameRequest(const Request& a, const Request& b) {
  return a.method == b.method && a.target == b.target && a.path == b.path &&
         a.raw_query == b.raw_query && a.version == b.version &&
         a.header.fields() == b.header.fields() && a.body == b.body;
}

// The exporter's routes, with a subtree beside the catch-all so that the
// longest-match and subtree-redirect rules are reached too. Each handler
// answers with its pattern and checks that it claims the path.
const char* const kPatterns[] = {"/metrics",     "/healthz", "/",
                                 "/favicon.ico", "/docs/",   "/docs/api"};

fathomly::http::Mux MakeMux() {
  fathomly::http::Mux mux;
  for (const std::string pattern : kPatterns) {
    const auto status = mux.Handle(pattern, [pattern](ResponseWriter& w, const Request& r) {
      Check(r.path == pattern || (pattern.back() == '/' && r.path.starts_with(pattern)));
      w.Write(pattern);
    });
    Check(status.ok());
  }
  return mux;
}

void CheckRouting(const Request& request) {
  static const fathomly::http::Mux mux = MakeMux();
  ResponseWriter first;
  mux.ServeHTTP(first, request);
  if (first.status() != 301) return;

  const std::string location = first.header().Get("Location");
  Check(location.starts_with("/"));
  const std::size_t question = location.find('?');
  const auto path = fathomly::http::UnescapePath(location.substr(0, question));
  Check(path.ok());
  Request followed = request;
  followed.target = location;
  followed.path = *path;
  followed.raw_query = question == std::string::npos ? "" : location.substr(question + 1);
  ResponseWriter second;
  mux.ServeHTTP(second, followed);
  Check(second.status() != 301);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::optional<Request> whole = Parse(bytes, bytes.size() + 1);
  // Piece sizes from 1 to 16 bytes, picked by the input itself.
  const std::size_t piece = size == 0 ? 1 : 1 + data[size - 1] % 16;
  const std::optional<Request> in_pieces = Parse(bytes, piece);
  Check(whole.has_value() == in_pieces.has_value());
  if (!whole) return 0;
  Check(SameRequest(*whole, *in_pieces));
  CheckRouting(*whole);
  return 0;
}
