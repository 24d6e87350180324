/*
 * Builds two chain handlers that read the source's current snapshot at each request, so a changed
 * file applies to the next one.
 */
#include "server/web_config_middleware.h"

#include <utility>

namespace fathomly::server {
namespace {
constexpr int kTooManyRequests = 429;
}  // namespace

HandlerFunc WebConfigHeaders(std::shared_ptr<webconfig::WebConfigSource> source) {
  return [source = std::move(source)](Request& request) {
    const auto snapshot = source->Current();
    for (const auto& [name, value] : snapshot->config.headers) {
      request.writer.header().Set(name, value);
    }
  };
}

HandlerFunc WebConfigRateLimit(std::shared_ptr<webconfig::WebConfigSource> source) {
  return [source = std::move(source)](Request& request) {
    const auto snapshot = source->Current();
    // A configuration without a limiter lets every request through; otherwise Allow decides, and
    // setting error ends the chain.
    if (snapshot->limiter == nullptr || snapshot->limiter->Allow()) return;
    request.error = Error{"Too Many Requests"};
    request.Fail(kTooManyRequests);
  };
}

}  // namespace fathomly::server
