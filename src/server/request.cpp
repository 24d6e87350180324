#include "server/request.h"

#include <fmt/format.h>

#include <string>

namespace fathomly::server {

void Request::Fail(int code) {
  writer.header().Set("Content-Type", "text/html");
  writer.WriteHeader(code);
  writer.Write(error ? error->message : fmt::format("Error {}", code));
}

Continuation Request::Suspend() {
  suspended = true;
  return Continuation(*this, writer.Defer());
}

void Continuation::Continue() {
  if (!request_.error && request_.rest) {
    try {
      request_.rest(request_.writer, request_.http_request);
    } catch (...) {
      if (!request_.writer.wrote_header()) {
        http::Error(request_.writer, "Internal Server Error", 500);
      }
    }
  }
  finish_();
}

}  // namespace fathomly::server
