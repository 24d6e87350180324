#pragma once
// The HTTP/1.x server: listens on one or more "host:port" addresses and
// hands every request to one root handler. A few I/O threads do all the reading and
// writing; idle connections cost no thread. A request head, a whole request
// and a kept-alive connection's wait for the next request each have a time
// limit (see ServerOptions); no write time-out is set. The number of
// connections is limited only by the process's descriptors: when they run
// out, the connections idle longest are closed to make room. With a TLS
// context provider the port speaks TLS only; otherwise plain HTTP.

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

// How long a new connection may take to send its first request head, TLS
// handshake included, and a kept-alive one the head of its next request
// once its first byte is there. Every scraper sends its request the moment
// it connects; a connection silent for longer only holds a descriptor (and
// over TLS some 74 KiB of OpenSSL's state). Ten seconds leaves a scraper on
// a slow link, handshake and all, ample time (the counterpart of Go's
// http.Server ReadHeaderTimeout).
inline constexpr std::chrono::seconds kDefaultRequestHeadTimeout{10};
// How long a request, head and body, may take to arrive once its first
// byte is there. A client trickling a request holds a buffer of up to the
// head and body limits for as long as it takes, so without a limit a few
// slow clients could hold the server's memory forever. No scraper comes
// near a minute.
inline constexpr std::chrono::seconds kDefaultRequestReadTimeout{60};
// How long a kept-alive connection may wait for its next request. Longer
// than any usual scrape interval (15 s to 2 min), so that a scraper's
// kept-alive connection is still there for its next scrape.
inline constexpr std::chrono::minutes kDefaultIdleTimeout{5};

struct ServerOptions {
  unsigned io_threads = 2;
  // The whole request's limit, from its first byte to its last; then the
  // connection is closed without an answer.
  std::chrono::nanoseconds request_read_timeout = kDefaultRequestReadTimeout;
  // The head's limit: from the accept for a connection's first request (the
  // TLS handshake included), from its first byte for a later one. The
  // request's own limit applies to its head too, and to the TLS handshake.
  std::chrono::nanoseconds request_head_timeout = kDefaultRequestHeadTimeout;
  // A kept-alive connection waiting for its next request is closed then.
  std::chrono::nanoseconds idle_timeout = kDefaultIdleTimeout;
  // Empty: plain HTTP. Otherwise asked once per accepted connection for the
  // TLS context to run its handshake with.
  TLSContextProvider tls_context{};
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
  // The same on each address at once: one set of connections, limits and
  // I/O threads for all of them.
  Server(std::vector<std::string> addresses, Handler handler, ServerOptions options = {});
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  // Stops at once if Shutdown was not called; handlers still running on
  // their own threads finish without being answered.
  ~Server();

  // Listen then Serve. After Shutdown, returns without error.
  Status ListenAndServe();
  // Opens the listening socket of every address, or none: when one fails,
  // those already open are closed. A blocking call.
  Status Listen();
  // Accepts and serves until Shutdown begins (returns without error) or
  // accepting fails for good (returns the error). Needs Listen first.
  Status Serve();

  // Stops accepting, closes idle connections, lets the requests in flight
  // finish, and waits until every connection is closed or `deadline` has
  // passed. Callable from any thread, also while Serve runs, and more than
  // once.
  ShutdownResult Shutdown(std::chrono::nanoseconds deadline);

  // The port listened on (of the first address), once Listen succeeded; 0
  // before.
  int local_port() const { return port_.load(); }

 private:
  void OnAcceptFailure(fathomly::Error error);
  bool StartIoThreads();

  const std::vector<std::string> addresses_;
  const unsigned io_thread_count_;
  const std::shared_ptr<ServerState> state_;

  std::mutex mutex_;
  std::condition_variable serve_state_changed_;
  std::vector<std::shared_ptr<Listener>> listeners_;
  bool serving_ = false;
  bool shutdown_requested_ = false;
  std::optional<fathomly::Error> accept_failure_;
  std::vector<std::thread> io_threads_;
  std::shared_ptr<void> io_work_;  // keeps the I/O threads running
  std::atomic<int> port_{0};
};

}  // namespace fathomly::http
