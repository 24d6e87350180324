#pragma once
// What the server shares with its connections and its listener. Connections
// hold it, so it lives as long as the last of them: a handler on its own
// thread may finish after the server object is gone.

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <mutex>
#include <utility>

#include "http/connection_registry.h"
#include "http/handler.h"
#include "http/memory_trimmer.h"
#include "http/tls_provider.h"

namespace fathomly::http {

// The time limits of a connection (see ServerOptions).
struct ConnectionTimeouts {
  // For a request head: from the accept (TLS handshake included) for the
  // first, from its first byte for a later one.
  std::chrono::nanoseconds head;
  // For a whole request, from its first byte to its last. The TLS handshake
  // must end within it too.
  std::chrono::nanoseconds request;
  // For a kept-alive connection waiting for its next request.
  std::chrono::nanoseconds idle;
};

class ServerState {
 public:
  ServerState(Handler root, ConnectionTimeouts limits, TLSContextProvider tls_provider = {})
      : handler(std::move(root)), timeouts(limits), tls_context(std::move(tls_provider)) {}
  ServerState(const ServerState&) = delete;
  ServerState& operator=(const ServerState&) = delete;

  // Declared first so that it is destroyed last.
  boost::asio::io_context io;
  const Handler handler;
  const ConnectionTimeouts timeouts;
  // Empty for plain HTTP.
  const TLSContextProvider tls_context;
  // Set once Shutdown begins: nothing new is accepted and answers close their
  // connection.
  std::atomic<bool> shutting_down{false};
  ConnectionRegistry connections;
  // Asked by every connection that goes: what it held is given back to the
  // system once the connections around it have gone too.
  MemoryTrimmer memory_trimmer{io, std::chrono::seconds(1)};

  // Posts work from a thread outside the I/O threads, unless those threads
  // have stopped for good: work queued then would never run and would keep
  // its connection, and this state, alive forever. False when not posted.
  template <typename Executor, typename Work>
  bool PostUnlessStopped(const Executor& executor, Work&& work) {
    const std::lock_guard lock(post_mutex_);
    if (io_stopped_) return false;
    boost::asio::post(executor, std::forward<Work>(work));
    return true;
  }
  void StopPosting() {
    const std::lock_guard lock(post_mutex_);
    io_stopped_ = true;
  }

 private:
  std::mutex post_mutex_;
  bool io_stopped_ = false;
};

}  // namespace fathomly::http
