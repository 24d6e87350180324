#pragma once
// One client connection: reads requests one after another, hands each to the
// root handler and writes the answers in order. Every step runs on the
// connection's strand; a handler that defers finishes from its own thread and
// the answer is written once it is done.
//
// With a TLS context the connection begins with the server's handshake, and
// then runs every read and write of HTTP through the TLS stream. The TCP
// socket below stays the session's: the idle wait of a plain connection, the
// linger and the close work on it directly.
//
// One deadline runs whenever the connection waits for the client: for its
// first request head (TLS handshake included) from the accept, for a later
// one from its first byte, for a whole request from its first byte, and for
// the next request of a kept-alive connection (see ConnectionTimeouts). Past
// it the connection is closed without an answer. None runs while a request
// is handled or an answer written.

#include <array>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "http/handler.h"
#include "http/request_parser.h"
#include "http/server_state.h"
#include "http/wire_response.h"

namespace fathomly::http {

class Session : public std::enable_shared_from_this<Session> {
 public:
  // tls null: plain HTTP.
  Session(boost::asio::ip::tcp::socket socket, std::shared_ptr<ServerState> state,
          std::shared_ptr<boost::asio::ssl::context> tls = nullptr);
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session();

  void Start();
  // Both may be called from any thread.
  void CloseIfIdle();
  void Close();

  // Whether the connection waits for a request, since when, and whether it
  // has been answered before; from any thread, for the choice of which idle
  // connections to close when descriptors run out.
  struct Idleness {
    bool idle = false;
    bool kept_alive = false;  // has had an answer; otherwise new and silent
    std::chrono::steady_clock::time_point since;
  };
  Idleness idleness() const;

 private:
  struct Exchange {
    Request request;
    ResponseWriter writer;
  };
  using ErrorCode = boost::beast::error_code;

  // Runs operation(stream) on the TLS stream, or on the socket without TLS.
  template <typename Operation>
  void OnStream(Operation&& operation) {
    if (tls_) {
      operation(*tls_);
    } else {
      operation(socket_);
    }
  }
  void Handshake();
  void OnHandshake(ErrorCode ec);
  void WaitForRequest();
  void WaitForTLSRequest();
  void OnTLSReadable(ErrorCode ec, std::size_t received);
  void OnReadable(ErrorCode ec);
  void ReadHead();
  void OnHead(ErrorCode ec);
  void SendContinue();
  void ReadBody();
  void ParseBody();
  void OnBodyRead(ErrorCode ec, std::size_t received);
  void OnBody(ErrorCode ec);
  void OnReadFailed(ErrorCode ec);
  void SetIdle(bool idle);
  void SetDeadline(std::chrono::steady_clock::time_point when);
  void StopDeadline();
  void OnDeadline(ErrorCode ec);
  void Dispatch();
  void OnHandlerFinished();
  void SendAnswer();
  void Write(bool keep_alive);
  void OnWritten(bool keep_alive, ErrorCode ec);
  void Refuse(int status, std::string_view detail = {});
  void Linger();
  void OnLingerRead(ErrorCode ec);
  void CloseNow();

  // First, so that it is destroyed last: the socket and the timer need the
  // I/O context it owns.
  const std::shared_ptr<ServerState> state_;
  boost::asio::ip::tcp::socket socket_;
  // After the socket, which it reads and writes through, so that it goes
  // first. Held with the stream: the context outlives the connection even
  // when a renewed certificate has replaced it for new ones.
  std::shared_ptr<boost::asio::ssl::context> tls_context_;
  std::optional<boost::asio::ssl::stream<boost::asio::ip::tcp::socket&>> tls_;
  std::string remote_address_;
  boost::beast::flat_buffer buffer_;
  std::optional<RequestParser> parser_;
  // Runs while the connection waits for the client (see above).
  boost::asio::steady_timer deadline_;
  std::chrono::steady_clock::time_point accepted_;
  std::chrono::steady_clock::time_point request_started_;  // its first byte

  // The request being answered and its writer. A deferred handler holds
  // references to both until it finishes, so only the answer releases them.
  std::unique_ptr<Exchange> exchange_;
  bool head_request_ = false;
  bool client_keeps_alive_ = false;
  WireResponse response_;

  bool idle_ = false;    // waiting for the first byte of a request, or in the handshake
  bool closed_ = false;  // the socket is closed
  // An answer was written and the connection kept. Atomic, as idle_since_,
  // for idleness() on other threads.
  std::atomic<bool> kept_alive_{false};
  // When the connection became idle, in ticks of the steady clock; 0 while
  // it is not.
  std::atomic<std::chrono::steady_clock::rep> idle_since_{0};
  std::optional<boost::asio::steady_timer> linger_timer_;
  std::unique_ptr<std::array<char, 4096>> discard_;
};

}  // namespace fathomly::http
