#pragma once
// One HTTP/1.1 request and its answer over a connected byte stream: the
// request's wire form, and reading the answer with Beast's parser.

#include <string>

#include "api/byte_stream.h"
#include "api/http_client.h"
#include "api/url.h"

namespace fathomly::api {

// "GET target HTTP/1.1" with Host, the client's own headers and the
// request's. Fails for a header that would break the request's framing (a
// line break or NUL, an empty name or one with a colon). request_target is
// the URL's target, or the whole URL when the request goes to a proxy.
Result<std::string> RequestText(const HTTPRequest& request, const URL& url,
                                const std::string& request_target,
                                const std::string& proxy_authorization);

struct ExchangeOutcome {
  // The stream may carry the next request: the answer ended where its
  // framing said, and neither side asked to close.
  bool reusable = false;
  // Nothing at all came back: the request may never have reached a server
  // that had already closed a kept-alive connection.
  bool nothing_received = false;
};

// Writes the request and reads the final answer (interim 1xx answers are
// skipped). An error means no complete status line and headers arrived;
// a body that broke off is reported in the response's body_read.
Result<HTTPResponse> Exchange(ByteStream& stream, const std::string& request_text,
                              Deadline deadline, ExchangeOutcome& outcome);

}  // namespace fathomly::api
