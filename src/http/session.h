#pragma once
// One client connection: reads requests one after another, hands each to the
// root handler and writes the answers in order. Every step runs on the
// connection's strand; a handler that defers finishes from its own thread and
// the answer is written once it is done.

#include <array>
#include <boost/asio/ip/tcp.hpp>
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
  Session(boost::asio::ip::tcp::socket socket, std::shared_ptr<ServerState> state);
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

  void WaitForRequest();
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

  bool idle_ = false;    // waiting for the first byte of a request
  bool closed_ = false;  // the socket is closed
  std::optional<boost::asio::steady_timer> linger_timer_;
  std::unique_ptr<std::array<char, 4096>> discard_;
};

}  // namespace fathomly::http
