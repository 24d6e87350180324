#pragma once
// The HTTP/1.x server: listens on a "host:port" address and hands every
// request to one root handler. A few I/O threads do all the reading and
// writing; idle connections cost no thread. A request must arrive in full
// within a time limit (see ServerOptions); no write or idle time-outs are set,
// and the number of connections is not limited. With a TLS context provider
// the port speaks TLS only; otherwise plain HTTP.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "http/handler.h"
#include "http/tls_provider.h"
#include "utils/result.h"

namespace fathomly::http {

class ServerState;
class Listener;

enum class ShutdownOutcome {
  kStopped,           // every connection closed in time
  kDeadlineExceeded,  // requests were still in flight at the deadline
  kFailed,
};

struct ServerOptions {
  unsigned io_threads = 2;
  // How long a request, head and body, may take to arrive once its first
  // byte is there; then the connection is closed. A client trickling a
  // request holds a buffer of up to the head and body limits for as long as
  // it takes, so without a limit a few slow clients could hold the server's
  // memory forever. No scraper comes near a minute. A kept-alive connection
  // waiting for its next request holds no buffer and has no limit.
  std::chrono::nanoseconds request_read_timeout = std::chrono::seconds(60);
  // Empty: plain HTTP. Otherwise asked once per accepted connection for the
  // TLS context to run its handshake with; the handshake must end within
  // request_read_timeout.
  TlsContextProvider tls_context{};
};

struct ShutdownResult {
  ShutdownOutcome outcome = ShutdownOutcome::kStopped;
  std::string message;  // what went wrong, unless kStopped

  bool ok() const { return outcome == ShutdownOutcome::kStopped; }
};

class Server {
 public:
  // `address` as "host:port": an empty host means every interface, a name
  // is resolved, an IPv6 address is written in brackets, port 0 lets the
  // system choose.
  Server(std::string address, Handler handler, ServerOptions options = {});
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  // Stops at once if Shutdown was not called; handlers still running on
  // their own threads finish without being answered.
  ~Server();

  // Listen then Serve. After Shutdown, returns without error.
  Status ListenAndServe();
  // Opens the listening socket. A blocking call.
  Status Listen();
  // Accepts and serves until Shutdown begins (returns without error) or
  // accepting fails for good (returns the error). Needs Listen first.
  Status Serve();

  // Stops accepting, closes idle connections, lets the requests in flight
  // finish, and waits until every connection is closed or `deadline` has
  // passed. Callable from any thread, also while Serve runs, and more than
  // once.
  ShutdownResult Shutdown(std::chrono::nanoseconds deadline);

  // The port listened on, once Listen succeeded; 0 before.
  int local_port() const { return port_.load(); }

 private:
  void OnAcceptFailure(fathomly::Error error);
  bool StartIoThreads();

  const std::string address_;
  const unsigned io_thread_count_;
  const std::shared_ptr<ServerState> state_;

  std::mutex mutex_;
  std::condition_variable serve_state_changed_;
  std::shared_ptr<Listener> listener_;
  bool serving_ = false;
  bool shutdown_requested_ = false;
  std::optional<fathomly::Error> accept_failure_;
  std::vector<std::thread> io_threads_;
  std::shared_ptr<void> io_work_;  // keeps the I/O threads running
  std::atomic<int> port_{0};
};

}  // namespace fathomly::http
