#include "mock_server.h"

#include <fmt/format.h>
#include <openssl/ssl.h>

#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>

#include "generated_body.h"

namespace fathomly::mock {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

std::optional<std::string> ApiKeyOf(const http::request<http::string_body>& request) {
  const auto found = request.find("X-Api-Key");
  if (found == request.end()) return std::nullopt;
  return std::string(found->value());
}

// The request's head as it came: request line and headers, the API key
// among them, as an error page that shows the request would echo it.
std::string HeadText(const http::request<http::string_body>& request) {
  std::ostringstream head;
  head << request.base();
  return head.str();
}

// Sends the status line, the headers announcing the whole body, and only the
// first half of it: the client sees an answer that breaks off.
template <typename Stream>
void WritePartial(Stream& stream, const Reply& reply) {
  const std::string head = fmt::format(
      "HTTP/1.1 {} {}\r\nContent-Type: application/json\r\nContent-Length: {}\r\n\r\n",
      reply.status, std::string_view(http::obsolete_reason(http::int_to_status(reply.status))),
      reply.body.size());
  const std::string sent = head + reply.body.substr(0, reply.body.size() / 2);
  beast::error_code ignored;
  asio::write(stream, asio::buffer(sent), ignored);
}

// Writes data at once, or one byte at a time with a pause after each; false
// once a write fails, as when the client has gone, so that an answer without
// end stops with its client.
template <typename Stream>
bool Send(Stream& stream, std::string_view data, std::chrono::milliseconds pause) {
  beast::error_code error;
  if (pause.count() == 0) {
    asio::write(stream, asio::buffer(data), error);
    return !error;
  }
  for (const char& byte : data) {
    asio::write(stream, asio::buffer(&byte, 1), error);
    if (error) return false;
    std::this_thread::sleep_for(pause);
  }
  return true;
}

// The status line and headers of a misbehaving answer: chunked when its body
// never ends, otherwise with the length of the whole body.
std::string MisbehavingHead(unsigned status, std::optional<std::size_t> length, bool keep_alive) {
  std::string head = fmt::format(
      "HTTP/1.1 {} {}\r\nServer: fathomly-mock-api\r\nContent-Type: application/json\r\n", status,
      std::string_view(http::obsolete_reason(http::int_to_status(status))));
  head += length ? fmt::format("Content-Length: {}\r\n", *length)
                 : std::string("Transfer-Encoding: chunked\r\n");
  if (!keep_alive) head += "Connection: close\r\n";
  return head + "\r\n";
}

// The rows of an endless body one byte a chunk, each chunk after
// chunk_padding bytes of chunk extension, written at full speed in pieces of
// many chunks: the client always has bytes to read, yet the body grows slowly.
// Returns false once the client has gone.
template <typename Stream>
bool SendPaddedChunks(Stream& stream, GeneratedBody& rows, const Misbehaviour& misbehaviour) {
  const std::string extension = ";pad=" + std::string(misbehaviour.chunk_padding, 'p');
  std::string text;
  std::size_t at = 0;
  for (;;) {
    std::string piece;
    while (piece.size() < 64 * 1024) {
      if (at == text.size()) {
        text = rows.Next(4096);
        at = 0;
      }
      piece += "1" + extension + "\r\n" + text[at++] + "\r\n";
    }
    if (!Send(stream, piece, misbehaviour.trickle)) return false;
  }
}

// Answers with the reply's misbehaviour: endless interim answers, a body
// without end (valid report rows, chunked), a generated body of a given size,
// each at full speed or trickled. True when the connection may carry the next
// request.
template <typename Stream>
bool WriteMisbehaving(Stream& stream, const Reply& reply, bool keep_alive) {
  const Misbehaviour& misbehaviour = reply.misbehaviour;
  const std::chrono::milliseconds head_pause = misbehaviour.trickle;
  const std::chrono::milliseconds body_pause =
      misbehaviour.trickle.count() > 0 ? misbehaviour.trickle : misbehaviour.trickle_body;
  if (misbehaviour.endless_interim) {
    while (Send(stream, "HTTP/1.1 100 Continue\r\n\r\n", head_pause)) {
    }
    return false;
  }

  constexpr std::size_t kPieceBytes = 64 * 1024;
  if (misbehaviour.endless_body) {
    GeneratedBody rows(reply.report, std::numeric_limits<std::size_t>::max(), misbehaviour.rows);
    if (!Send(stream, MisbehavingHead(reply.status, std::nullopt, keep_alive), head_pause)) {
      return false;
    }
    if (misbehaviour.chunk_padding > 0) return SendPaddedChunks(stream, rows, misbehaviour);
    for (;;) {
      const std::string piece = rows.Next(kPieceBytes);
      if (!Send(stream, fmt::format("{:x}\r\n{}\r\n", piece.size(), piece), body_pause)) {
        return false;
      }
    }
  }
  if (misbehaviour.generated()) {
    GeneratedBody body(reply.report, misbehaviour.body_bytes, misbehaviour.rows);
    if (!Send(stream, MisbehavingHead(reply.status, body.size(), keep_alive), head_pause)) {
      return false;
    }
    for (std::string piece = body.Next(kPieceBytes); !piece.empty();
         piece = body.Next(kPieceBytes)) {
      if (!Send(stream, piece, body_pause)) return false;
    }
    return keep_alive;
  }
  return Send(stream, MisbehavingHead(reply.status, reply.body.size(), keep_alive), head_pause) &&
         Send(stream, reply.body, body_pause) && keep_alive;
}

// Answers requests on one connection until the client closes it, asks for
// close, or a reply breaks the connection on purpose. Returns false when the
// connection must be dropped without a proper close.
template <typename Stream>
void Serve(Stream& stream, MockState& state) {
  beast::flat_buffer buffer;
  for (;;) {
    http::request<http::string_body> request;
    beast::error_code error;
    http::read(stream, buffer, request, error);
    if (error) return;
    const auto received = std::chrono::steady_clock::now();

    Reply reply =
        state.Handle(std::string_view(request.method_string()), std::string_view(request.target()),
                     ApiKeyOf(request), request.body());
    if (reply.echo_request) reply.body = HeadText(request);
    // The delay counts from the request, so that building the answer is part
    // of it and an answer takes the configured time, not that time plus ours.
    if (reply.delay.count() > 0) std::this_thread::sleep_until(received + reply.delay);
    if (reply.cut_short || reply.stall) {
      WritePartial(stream, reply);
      if (reply.stall) std::this_thread::sleep_for(*reply.stall);
      return;
    }
    if (reply.misbehaviour.any()) {
      if (!WriteMisbehaving(stream, reply, request.keep_alive())) return;
      continue;
    }

    http::response<http::string_body> response{http::int_to_status(reply.status),
                                               request.version()};
    response.set(http::field::server, "fathomly-mock-api");
    response.set(http::field::content_type, "application/json");
    response.keep_alive(request.keep_alive());
    response.body() = reply.body;
    response.prepare_payload();
    http::write(stream, response, error);
    if (error || !response.keep_alive()) return;
  }
}

void ServePlain(tcp::socket socket, MockState& state) {
  Serve(socket, state);
  beast::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_both, ignored);
}

void ServeTls(tcp::socket socket, asio::ssl::context& tls, MockState& state) {
  asio::ssl::stream<tcp::socket> stream(std::move(socket), tls);
  beast::error_code error;
  stream.handshake(asio::ssl::stream_base::server, error);
  if (error) return;
  state.CountHandshake(SSL_session_reused(stream.native_handle()) == 1);
  Serve(stream, state);
  // No close_notify exchange: a client that went away would never answer it.
  beast::error_code ignored;
  stream.next_layer().shutdown(tcp::socket::shutdown_both, ignored);
}

}  // namespace

tcp::acceptor Listen(asio::io_context& context, unsigned short port) {
  const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port);
  tcp::acceptor acceptor(context);
  acceptor.open(endpoint.protocol());
  acceptor.set_option(asio::socket_base::reuse_address(true));
  acceptor.bind(endpoint);
  acceptor.listen(asio::socket_base::max_listen_connections);
  return acceptor;
}

void AcceptPlain(tcp::acceptor& acceptor, MockState& state) {
  for (;;) {
    beast::error_code error;
    tcp::socket socket = acceptor.accept(error);
    if (error) continue;
    // Answers are written in pieces; without this, Nagle's algorithm and
    // delayed ACKs stall every larger answer on a reused connection by ~40 ms.
    socket.set_option(tcp::no_delay(true), error);
    state.CountConnection();
    std::thread(ServePlain, std::move(socket), std::ref(state)).detach();
  }
}

void AcceptTls(tcp::acceptor& acceptor, asio::ssl::context& tls, MockState& state) {
  for (;;) {
    beast::error_code error;
    tcp::socket socket = acceptor.accept(error);
    if (error) continue;
    // Answers are written in pieces; without this, Nagle's algorithm and
    // delayed ACKs stall every larger answer on a reused connection by ~40 ms.
    socket.set_option(tcp::no_delay(true), error);
    state.CountConnection();
    std::thread(ServeTls, std::move(socket), std::ref(tls), std::ref(state)).detach();
  }
}

}  // namespace fathomly::mock
