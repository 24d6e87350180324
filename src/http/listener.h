#pragma once
// Accepts connections and starts a session for each. A failure the system
// may recover from (no file descriptors left, say) pauses accepting briefly;
// any other ends it and is reported. When descriptors run out, the oldest
// idle connections are closed to make room for the new ones.

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>

#include "http/server_state.h"
#include "utils/result.h"

namespace fathomly::http {

class Session;

class Listener : public std::enable_shared_from_this<Listener> {
 public:
  using FailureCallback = std::function<void(fathomly::Error)>;

  // The acceptor must already listen, on a strand of its own.
  Listener(boost::asio::ip::tcp::acceptor acceptor, std::shared_ptr<ServerState> state,
           FailureCallback on_failure);

  unsigned short port() const { return port_; }
  void Start();
  // Stops accepting and closes the socket. From any thread, while the I/O
  // threads run; the future is ready once the socket is closed.
  std::future<void> Stop();
  // The same, for when no I/O thread has run or will run.
  void StopWithoutIo();

 private:
  void Accept();
  void OnAccept(boost::system::error_code ec, boost::asio::ip::tcp::socket socket);
  // The session of an accepted connection, over TLS when the server has a
  // context provider; null when there is no context to serve it with.
  std::shared_ptr<Session> NewSession(boost::asio::ip::tcp::socket socket);
  void RetryLater();
  void StopNow();

  // First, so that it is destroyed last: the acceptor and the timer need the
  // I/O context it owns.
  const std::shared_ptr<ServerState> state_;
  boost::asio::ip::tcp::acceptor acceptor_;
  const FailureCallback on_failure_;
  const unsigned short port_;
  const std::string local_address_;
  boost::asio::steady_timer retry_timer_;
  std::chrono::milliseconds retry_delay_{0};
};

// True for accept failures that pass once resources are free again.
bool IsTemporaryAcceptError(const boost::system::error_code& ec);

}  // namespace fathomly::http
