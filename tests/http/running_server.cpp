/*
 * Binds the port before the serving thread starts, so the port is known once construction returns;
 * on destruction it stops the server and waits for Serve to end.
 */
#include "running_server.h"

#include <stdexcept>

namespace fathomly::http::testing {

RunningServer::RunningServer(Handler handler, ServerOptions options)
    : server_(std::make_unique<Server>("127.0.0.1:0", std::move(handler), options)) {
  if (Status listening = server_->Listen(); !listening) {
    throw std::runtime_error(listening.error().message);
  }
  served_ = std::async(std::launch::async, [this] { return server_->Serve(); });
}

RunningServer::~RunningServer() {
  // A test that left a request hanging must not wait for it here.
  (void)server_->Shutdown(std::chrono::milliseconds(100));
  // ServeResult's get() leaves the future invalid, and waiting on an invalid future is undefined.
  if (served_.valid()) served_.wait();
}

ShutdownResult RunningServer::Shutdown(std::chrono::nanoseconds deadline) {
  return server_->Shutdown(deadline);
}

Status RunningServer::ServeResult() { return served_.get(); }

}  // namespace fathomly::http::testing
