#pragma once
// A real server on 127.0.0.1 with a system-chosen port, serving on a thread
// of its own for the length of a test.

#include <chrono>
#include <future>
#include <memory>

#include "http/handler.h"
#include "http/server.h"

namespace fathomly::http::testing {

class RunningServer {
 public:
  explicit RunningServer(Handler handler, ServerOptions options = {});
  RunningServer(const RunningServer&) = delete;
  RunningServer& operator=(const RunningServer&) = delete;
  ~RunningServer();

  int port() const { return server_->local_port(); }
  ShutdownResult Shutdown(std::chrono::nanoseconds deadline);
  // What Serve returned; waits for it.
  Status ServeResult();

 private:
  std::unique_ptr<Server> server_;
  std::future<Status> served_;
};

}  // namespace fathomly::http::testing
