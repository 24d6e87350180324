#pragma once
// The handler chain that runs ahead of the route table for every request.
// A handler lets a request pass by returning without touching it; it refuses
// one by setting `error` and calling `Fail`, which writes the whole answer.
// The dispatcher stops at the first handler that leaves `error` set.

#include <functional>
#include <optional>

#include "http/handler.h"
#include "utils/result.h"

namespace fathomly::server {

struct Request;
using HandlerFunc = std::function<void(Request&)>;

// One HTTP request on its way through the chain; it lives as long as the
// request and belongs to the thread that serves it.
struct Request {
  http::ResponseWriter& writer;
  const http::Request& http_request;
  std::optional<Error> error;  // set by the handler that refuses

  // Answers a refused request: "text/html", the status, and the error's text
  // as the body ("Error <code>" when no error is set).
  void Fail(int code);
};

}  // namespace fathomly::server
