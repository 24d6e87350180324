#include "server/request.h"

#include <fmt/format.h>

#include <string>

namespace fathomly::server {

void Request::Fail(int code) {
  writer.header().Set("Content-Type", "text/html");
  writer.WriteHeader(code);
  writer.Write(error ? error->message : fmt::format("Error {}", code));
}

}  // namespace fathomly::server
