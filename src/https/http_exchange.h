#pragma once
// One HTTP/1.1 request and its answer over a connected byte stream: the
// request's wire form, and reading the answer with Beast's parser.

#include <cstddef>
#include <string>

#include "https/byte_stream.h"
#include "https/http_client.h"
#include "https/url.h"

namespace fathomly::https {

// The largest answer body the client reads. A report asked for with
// limit=100 is tens of kilobytes; 4 MiB leaves two orders of magnitude of
// room for longer names and new fields, yet bounds the memory one call can
// take whatever a server sends.
inline constexpr std::size_t kMaxResponseBodyBytes = 4 * 1024 * 1024;

// Interim (1xx) answers accepted before the final one. A server sends one
// or two (100 Continue, 103 Early Hints, a 102 now and then); more is a
// server that never answers.
inline constexpr int kMaxInterimAnswers = 32;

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
// a body that broke off is reported in the response's body_read. The whole
// exchange ends by the deadline, read from now, however the bytes arrive,
// and a body over kMaxResponseBodyBytes is not read beyond the limit (the
// answer then fails, and its connection is not reused).
Result<HTTPResponse> Exchange(ByteStream& stream, const std::string& request_text,
                              Deadline deadline, ExchangeOutcome& outcome,
                              const TimeSource& now = Clock::now);

}  // namespace fathomly::https
