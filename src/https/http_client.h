#pragma once
// The one operation the API client needs from an HTTP client, as an interface
// so tests can put a fake in its place.

#include <string>
#include <utility>
#include <vector>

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

class HTTPClient {
 public:
  virtual ~HTTPClient() = default;

  // Sends the request. An answer with any status code is a success; an error
  // means no answer arrived (name resolution, connection, TLS, time limit,
  // or a request that cannot be sent as given). Safe for concurrent callers.
  virtual Result<HTTPResponse> Do(const HTTPRequest& request) = 0;
};

}  // namespace fathomly::https
