#include "raw_client.h"

#include <poll.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>

namespace fathomly::http::testing {
namespace {

namespace beast_http = boost::beast::http;
using boost::asio::ip::tcp;

// Waits until the socket can be read or `wait` has passed.
bool WaitReadable(tcp::socket& socket, std::chrono::milliseconds wait) {
  pollfd entry{.fd = socket.native_handle(), .events = POLLIN, .revents = 0};
  return ::poll(&entry, 1, static_cast<int>(wait.count())) > 0;
}

}  // namespace

RawClient::RawClient(int port) : socket_(io_) {
  socket_.connect(
      tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
}

void RawClient::Send(std::string_view bytes) {
  boost::asio::write(socket_, boost::asio::buffer(bytes.data(), bytes.size()));
}

Response RawClient::Read(bool head) {
  beast_http::response_parser<beast_http::string_body> parser;
  parser.body_limit(64u << 20);
  parser.skip(head);
  beast_http::read(socket_, buffer_, parser);
  return parser.release();
}

Response RawClient::Exchange(std::string_view request, bool head) {
  Send(request);
  return Read(head);
}

bool RawClient::ClosedByPeer(std::chrono::milliseconds wait) {
  if (buffer_.size() > 0) return false;
  if (!WaitReadable(socket_, wait)) return false;
  char byte = 0;
  boost::system::error_code ec;
  const std::size_t read = socket_.read_some(boost::asio::buffer(&byte, 1), ec);
  return read == 0 && (ec == boost::asio::error::eof || ec == boost::asio::error::connection_reset);
}

std::size_t RawClient::SendUntilAnswered(std::string_view start, std::string_view filler,
                                         std::size_t limit) {
  Send(start);
  std::size_t sent = start.size();
  while (sent < limit && !WaitReadable(socket_, std::chrono::milliseconds(0))) {
    boost::system::error_code ec;
    sent += boost::asio::write(socket_, boost::asio::buffer(filler.data(), filler.size()), ec);
    if (ec) break;
  }
  return sent;
}

std::string RawClient::ReadRaw(std::chrono::milliseconds wait) {
  std::string received(static_cast<const char*>(buffer_.data().data()), buffer_.size());
  buffer_.consume(buffer_.size());
  const auto until = std::chrono::steady_clock::now() + wait;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !WaitReadable(socket_, left)) return received;
    char chunk[4096];
    boost::system::error_code ec;
    const std::size_t read = socket_.read_some(boost::asio::buffer(chunk), ec);
    received.append(chunk, read);
    if (ec) return received;
  }
}

std::string Get(std::string_view target, std::string_view extra_headers, std::string_view method) {
  std::string request = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\n";
  request += "Host: 127.0.0.1\r\n";
  request += extra_headers;
  request += "\r\n";
  return request;
}

}  // namespace fathomly::http::testing
