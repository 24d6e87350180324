#pragma once
// Splits the target of a request line into its decoded path and raw query.

#include <string>
#include <string_view>

#include "utils/result.h"

namespace fathomly::http {

struct RequestTarget {
  std::string path;       // percent-decoded; "" for a CONNECT authority or a bare origin
  std::string raw_query;  // what follows the first "?", as sent
};

// Accepts the origin form ("/a?b"), the absolute form ("http://host/a?b"),
// "*", and for CONNECT the authority form ("host:443"). Anything else, or a
// broken %-escape in the path, is an error.
Result<RequestTarget> ParseRequestTarget(std::string_view method, std::string_view target);

}  // namespace fathomly::http
