#pragma once
// The handler chain that runs ahead of the route table for every request.
// A handler lets a request pass by returning without touching it; it refuses
// one by setting `error` and calling `Fail`, which writes the whole answer.
// The dispatcher stops at the first handler that leaves `error` set.
//
// A handler that can only decide on another thread (a password check that
// needs bcrypt) suspends the request instead: the dispatcher stops there,
// and the handler's continuation later runs the rest of the chain and the
// route table, or only sends its refusal.

#include <functional>
#include <optional>

#include "http/handler.h"
#include "utils/result.h"

namespace fathomly::server {

struct Request;
class Continuation;
using HandlerFunc = std::function<void(Request&)>;

// One HTTP request on its way through the chain; it lives as long as the
// request and belongs to the thread that serves it.
struct Request {
  http::ResponseWriter& writer;
  const http::Request& http_request;
  std::optional<Error> error;  // set by the handler that refuses
  // What follows the running handler: the rest of the chain, then the
  // route table. Set by the dispatcher; a continuation runs it.
  http::Handler rest = {};
  bool suspended = false;  // set by Suspend

  // Answers a refused request: "text/html", the status, and the error's text
  // as the body ("Error <code>" when no error is set).
  void Fail(int code);

  // Stops the chain at the running handler, with no answer yet; the
  // returned continuation takes the request up again. The writer and the
  // request stay valid until it is continued.
  Continuation Suspend();
};

// A suspended request. Continue it exactly once, from any thread.
class Continuation {
 public:
  Continuation(Request request, http::ResponseWriter::Finish finish)
      : request_(std::move(request)), finish_(std::move(finish)) {}

  // The request as the chain left it: a handler that refuses sets its error
  // and writes its answer here before it calls Continue.
  Request& request() { return request_; }

  // Runs the rest of the chain and the route table on this thread unless
  // the request was refused, then lets the server send the answer.
  void Continue();

 private:
  Request request_;
  http::ResponseWriter::Finish finish_;
};

}  // namespace fathomly::server
