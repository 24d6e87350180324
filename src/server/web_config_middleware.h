#pragma once
// The handlers of the chain that follow the web configuration file as it is
// at each request (webconfig::WebConfigSource): its response headers, and
// its own rate limit, answered 429 as Go's exporters answer it.

#include <memory>

#include "server/request.h"
#include "webconfig/web_config_source.h"

namespace fathomly::server {

HandlerFunc WebConfigHeaders(std::shared_ptr<webconfig::WebConfigSource> source);

HandlerFunc WebConfigRateLimit(std::shared_ptr<webconfig::WebConfigSource> source);

}  // namespace fathomly::server
