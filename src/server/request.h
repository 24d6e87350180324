#pragma once
// The handler chain that runs ahead of the route table for every request.
// A handler lets a request pass by returning without touching it; it refuses
// one by setting `Error` and calling `Fail`, which writes the whole answer.
// The dispatcher stops at the first handler that leaves `Error` set.

#include <functional>
#include <optional>
#include <vector>

#include "http/handler.h"
#include "utils/result.h"

namespace fathomly::server {

struct Request;
using HandlerFunc = std::function<void(Request&)>;

// One HTTP request on its way through the chain; it lives as long as the
// request and belongs to the thread that serves it.
struct Request {
  http::ResponseWriter& W;
  const http::Request& R;
  const std::vector<HandlerFunc>& handlers;
  std::optional<fathomly::Error> Error;  // set by the handler that refuses

  // Answers a refused request: "text/html", the status, and the error's text
  // as the body ("Error <code>" when no error is set).
  void Fail(int code);
};

}  // namespace fathomly::server
