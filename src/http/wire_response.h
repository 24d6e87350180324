#pragma once
// Turns a handler's collected answer into the message the server writes, and
// builds the answers the server gives on its own when a request cannot be
// read.

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <string_view>

#include "http/handler.h"

namespace fathomly::http {

using WireResponse = boost::beast::http::response<boost::beast::http::string_body>;

struct ResponseContext {
  bool head = false;      // the request was HEAD: headers only
  unsigned version = 11;  // the request's version, 10 or 11
  bool keep_alive = true;
};

// Adds Date unless the handler set one, sets Content-Length to the body's
// size (for HEAD, to what GET would have sent when the handler wrote it),
// drops the body where the status or HEAD allows none, and marks the
// connection kept alive or closed. Takes the body out of the writer.
WireResponse MakeWireResponse(ResponseWriter& w, const ResponseContext& context);

// The answer to a request the server could not accept: "<status> <text>" as
// plain text (with ": detail" when one is given), and the connection closed.
WireResponse MakeRefusal(int status, std::string_view detail = {});

// True when the handler asked for the connection to be closed.
bool HandlerClosesConnection(const ResponseWriter& w);

}  // namespace fathomly::http
