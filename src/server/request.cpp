#include "server/request.h"

#include <fmt/format.h>

#include <string>

namespace fathomly::server {

void Request::Fail(int code) {
  W.header().Set("Content-Type", "text/html");
  W.WriteHeader(code);
  W.Write(Error ? Error->message : fmt::format("Error {}", code));
}

}  // namespace fathomly::server
