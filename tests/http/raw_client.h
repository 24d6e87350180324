#pragma once
// A deliberately plain HTTP client for tests: sends exactly the bytes it is
// given over one TCP connection to the loopback address and reads answers
// with Beast's parser, so malformed requests and pipelining can be tried.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <chrono>
#include <string>
#include <string_view>

namespace fathomly::http::testing {

using Response = boost::beast::http::response<boost::beast::http::string_body>;

class RawClient {
 public:
  explicit RawClient(int port);

  void Send(std::string_view bytes);
  // Reads one answer; for the answer to HEAD, pass head = true. Throws when
  // the connection ends before a whole answer arrived.
  Response Read(bool head = false);
  // Send a request and read its answer.
  Response Exchange(std::string_view request, bool head = false);

  // True when the server closed the connection within `wait` and nothing
  // but the end of the stream is left to read.
  bool ClosedByPeer(std::chrono::milliseconds wait = std::chrono::seconds(5));
  // Sends `start`, then `filler` again and again, until the server has
  // something to read (an answer, or the end of the stream), a write fails,
  // or `limit` bytes are sent. Returns how many bytes were sent.
  std::size_t SendUntilAnswered(std::string_view start, std::string_view filler, std::size_t limit);
  // Everything the server sends until it closes or `wait` passes.
  std::string ReadRaw(std::chrono::milliseconds wait = std::chrono::seconds(5));

  boost::asio::ip::tcp::socket& socket() { return socket_; }

 private:
  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket socket_;
  boost::beast::flat_buffer buffer_;
};

// "GET /path HTTP/1.1" with a Host header and any further header lines.
std::string Get(std::string_view target, std::string_view extra_headers = "",
                std::string_view method = "GET");

}  // namespace fathomly::http::testing
