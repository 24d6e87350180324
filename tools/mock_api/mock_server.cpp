#include "mock_server.h"

#include <fmt/format.h>
#include <openssl/ssl.h>

#include <array>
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
#include "h2_connection.h"

namespace fathomly::mock {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

std::optional<std::string> APIKeyOf(const http::request<http::string_body>& request) {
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

// Reads and drops whatever comes until the client closes the connection:
// a request that is never answered holds its connection as long as that.
template <typename Stream>
void WaitForClose(Stream& stream) {
  std::array<char, 4096> ignored;
  beast::error_code error;
  while (!error) stream.read_some(asio::buffer(ignored), error);
}

// Answers requests on one connection until the client closes it, asks for
// close, or a reply breaks the connection on purpose.
template <typename Stream>
void Serve(Stream& stream, MockState& state) {
  beast::flat_buffer buffer;
  for (;;) {
    http::request<http::string_body> request;
    beast::error_code error;
    http::read(stream, buffer, request, error);
    if (error) return;
    state.CountHTTP1Request();
    const auto received = std::chrono::steady_clock::now();

    Reply reply =
        state.Handle(std::string_view(request.method_string()), std::string_view(request.target()),
                     APIKeyOf(request), request.body());
    if (reply.echo_request) reply.body = HeadText(request);
    if (reply.never_answer) return WaitForClose(stream);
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

// Whether the client chose HTTP/2 in the handshake.
bool ChoseH2(SSL* ssl) {
  const unsigned char* protocol = nullptr;
  unsigned length = 0;
  SSL_get0_alpn_selected(ssl, &protocol, &length);
  return std::string_view(reinterpret_cast<const char*>(protocol), length) == "h2";
}

// The protocols the HTTPS port speaks, in ALPN's wire form, most wanted first.
constexpr unsigned char kH2AndHTTP11[] = "\x02h2\x08http/1.1";
constexpr unsigned char kHTTP11[] = "\x08http/1.1";

// Picks the first of the server's protocols that the client offers (the
// protocols are arg, in wire form). A client that offers none of them goes
// on without ALPN, and so with HTTP/1.1.
int SelectProtocol(SSL*, const unsigned char** out, unsigned char* out_length,
                   const unsigned char* offered, unsigned offered_length, void* arg) {
  const auto* ours = static_cast<const unsigned char*>(arg);
  const unsigned ours_length = ours == kHTTP11 ? sizeof(kHTTP11) - 1 : sizeof(kH2AndHTTP11) - 1;
  unsigned char* chosen = nullptr;
  if (SSL_select_next_proto(&chosen, out_length, ours, ours_length, offered, offered_length) !=
      OPENSSL_NPN_NEGOTIATED) {
    return SSL_TLSEXT_ERR_NOACK;
  }
  *out = chosen;
  return SSL_TLSEXT_ERR_OK;
}

void ServeTLS(tcp::socket accepted, asio::ssl::context& tls, MockState& state) {
  // The connection runs on an io_context of its own, which an HTTP/2
  // connection runs to serve its streams side by side.
  asio::io_context io;
  tcp::socket socket(io, tcp::v4(), accepted.release());
  asio::ssl::stream<tcp::socket> stream(std::move(socket), tls);
  beast::error_code error;
  stream.handshake(asio::ssl::stream_base::server, error);
  if (error) return;
  state.CountHandshake(SSL_session_reused(stream.native_handle()) == 1);
  if (ChoseH2(stream.native_handle())) {
    state.CountH2Connection();
    ServeH2(io, stream, state);
  } else {
    Serve(stream, state);
  }
  // No close_notify exchange: a client that went away would never answer it.
  beast::error_code ignored;
  stream.next_layer().shutdown(tcp::socket::shutdown_both, ignored);
}

}  // namespace

void OfferProtocols(asio::ssl::context& tls, bool h2) {
  const unsigned char* ours = h2 ? kH2AndHTTP11 : kHTTP11;
  SSL_CTX_set_alpn_select_cb(tls.native_handle(), SelectProtocol, const_cast<unsigned char*>(ours));
}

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
    state.CountConnection(false);
    std::thread(ServePlain, std::move(socket), std::ref(state)).detach();
  }
}

void AcceptTLS(tcp::acceptor& acceptor, asio::ssl::context& tls, MockState& state) {
  for (;;) {
    beast::error_code error;
    tcp::socket socket = acceptor.accept(error);
    if (error) continue;
    // Answers are written in pieces; without this, Nagle's algorithm and
    // delayed ACKs stall every larger answer on a reused connection by ~40 ms.
    socket.set_option(tcp::no_delay(true), error);
    state.CountConnection(true);
    std::thread(ServeTLS, std::move(socket), std::ref(tls), std::ref(state)).detach();
  }
}

}  // namespace fathomly::mock
