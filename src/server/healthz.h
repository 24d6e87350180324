#pragma once
// The health check's reply body.

#include <string>
#include <string_view>

namespace fathomly::server {

// {"status":"ok","message":"<name> is running normally."} and a newline,
// encoded as a standard JSON encoder writes it: members in order, no spaces,
// <, > and & escaped for safe embedding in HTML.
std::string HealthzBody(std::string_view name);

}  // namespace fathomly::server
