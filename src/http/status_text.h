#pragma once
// The reason phrases of HTTP status codes.

#include <string_view>

namespace fathomly::http {

// "Not Found" for 404 and so on; "" for a code without a registered phrase.
std::string_view StatusText(int status);

}  // namespace fathomly::http
