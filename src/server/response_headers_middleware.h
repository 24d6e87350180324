#pragma once
// The handler of the chain that adds the web configuration's response
// headers (Content-Security-Policy, X-Frame-Options, ...) to every answer of
// the routes and of the handlers after it.

#include <map>
#include <string>

#include "server/request.h"

namespace fathomly::server {

HandlerFunc ResponseHeaders(std::map<std::string, std::string> headers);

}  // namespace fathomly::server
