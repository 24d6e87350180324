#pragma once
// The operations the API client needs from an HTTP client, as an interface
// so tests can put a fake in its place.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "https/deadline.h"
#include "utils/result.h"

namespace fathomly::https {

// A GET request: the complete URL (query included) and the headers to send.
struct HTTPRequest {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
};

// An answer whose status line and headers arrived. The body has already been
// read to its end, or as far as it could be: body_read tells which, and body
// keeps whatever bytes came before a failure.
struct HTTPResponse {
  long status_code = 0;
  std::string body;
  fathomly::Status body_read;
};

// How one request of a batch (HTTPClient::DoAll) ended.
struct BatchAnswer {
  Result<HTTPResponse> response = Error{"not sent"};
  // When the answer was complete, or the call failed.
  Clock::time_point finished{};
  // The batch's own deadline came before the call's limit and cut the call
  // short, or came before the call could start.
  bool out_of_time = false;
};

class HTTPClient {
 public:
  virtual ~HTTPClient() = default;

  // Sends the request. An answer with any status code is a success; an error
  // means no answer arrived (name resolution, connection, TLS, time limit,
  // or a request that cannot be sent as given). Safe for concurrent callers.
  virtual Result<HTTPResponse> Do(const HTTPRequest& request) = 0;

  // Sends the requests, each as Do would, and returns their answers in the
  // order of the requests. answer_by, when given, ends every call that is
  // still going at that point (out_of_time). This one makes the calls one
  // after another; a client that can make them at once does.
  virtual std::vector<BatchAnswer> DoAll(const std::vector<HTTPRequest>& requests,
                                         std::optional<Deadline> answer_by);
};

}  // namespace fathomly::https
