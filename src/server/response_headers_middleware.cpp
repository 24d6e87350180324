#include "server/response_headers_middleware.h"

#include <utility>

namespace fathomly::server {

HandlerFunc ResponseHeaders(std::map<std::string, std::string> headers) {
  return [headers = std::move(headers)](Request& request) {
    for (const auto& [name, value] : headers) request.writer.header().Set(name, value);
  };
}

}  // namespace fathomly::server
