#pragma once
// The date form of HTTP headers: "Mon, 02 Jan 2006 15:04:05 GMT".

#include <chrono>
#include <string>

namespace fathomly::http {

std::string FormatHTTPDate(std::chrono::system_clock::time_point time);

}  // namespace fathomly::http
