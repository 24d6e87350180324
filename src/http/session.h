#pragma once
// One client connection: reads requests one after another, hands each to the
// root handler and writes the answers in order. Every step runs on the
// connection's strand; a handler that defers finishes from its own thread and
// the answer is written once it is done.
//
// With a TLS context the connection begins with the server's handshake, which
// must end within the request read time-out, and then runs every read and
// write of HTTP through the TLS stream. The TCP socket below stays the
// session's: the idle wait of a plain connection, the linger and the close
// work on it directly.

#include <array>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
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
  void WaitForTlsRequest();
  void OnTlsReadable(ErrorCode ec, std::size_t received);
  void OnReadable(ErrorCode ec);
  void ReadHead();
  void OnHead(ErrorCode ec);
  void SendContinue();
  void ReadBody();
  void OnBody(ErrorCode ec);
  void OnReadFailed(ErrorCode ec);
  void StartReadDeadline();
  void StopReadDeadline();
  void OnReadDeadline(ErrorCode ec);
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
  // Runs while a request is read, from its first byte to its last.
  boost::asio::steady_timer read_deadline_;

  // The request being answered and its writer. A deferred handler holds
  // references to both until it finishes, so only the answer releases them.
  std::unique_ptr<Exchange> exchange_;
  bool head_request_ = false;
  bool client_keeps_alive_ = false;
  WireResponse response_;

  bool idle_ = false;    // waiting for the first byte of a request, or in the handshake
  bool closed_ = false;  // the socket is closed
  std::optional<boost::asio::steady_timer> linger_timer_;
  std::unique_ptr<std::array<char, 4096>> discard_;
};

}  // namespace fathomly::http
