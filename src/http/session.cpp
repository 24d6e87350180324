#include "http/session.h"

#include <sys/socket.h>

#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <cerrno>
#include <chrono>

#include "http/request_target.h"
#include "utils/ascii.h"

namespace fathomly::http {
namespace {

namespace beast_http = boost::beast::http;
using boost::asio::ip::tcp;

// How long a connection that is being closed keeps reading what the client
// still sends, so that the close does not reset the connection before the
// client has read the answer.
constexpr auto kLingerTime = std::chrono::milliseconds(500);

std::string FormatEndpoint(const tcp::endpoint& endpoint) {
  boost::asio::ip::address address = endpoint.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    address = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6());
  }
  const std::string port = std::to_string(endpoint.port());
  return address.is_v6() ? "[" + address.to_string() + "]:" + port
                         : address.to_string() + ":" + port;
}

// A request line whose version is well formed but not one the parser takes
// ("HTTP/2.0") gets 505 rather than 400.
bool NamesAnotherHTTPVersion(const boost::beast::flat_buffer& buffer) {
  const std::string_view received(static_cast<const char*>(buffer.data().data()), buffer.size());
  const std::string_view line = received.substr(0, received.find("\r\n"));
  if (line.size() < 8) return false;
  const std::string_view version = line.substr(line.size() - 8);
  return version.starts_with("HTTP/") && utils::IsDigit(version[5]) && version[6] == '.' &&
         utils::IsDigit(version[7]);
}

// True when the socket holds neither a byte nor the end of the stream yet.
bool NothingToRead(tcp::socket& socket) {
  char byte = 0;
  const ssize_t peeked = ::recv(socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return peeked < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

bool IsParseError(const boost::beast::error_code& ec) {
  return ec.category() == beast_http::make_error_code(beast_http::error::bad_method).category() &&
         ec != beast_http::error::partial_message && ec != beast_http::error::end_of_stream;
}

}  // namespace

Session::Session(tcp::socket socket, std::shared_ptr<ServerState> state,
                 std::shared_ptr<boost::asio::ssl::context> tls)
    : state_(std::move(state)),
      socket_(std::move(socket)),
      tls_context_(std::move(tls)),
      deadline_(socket_.get_executor()) {
  if (tls_context_) tls_.emplace(socket_, *tls_context_);
  ErrorCode ec;
  const tcp::endpoint peer = socket_.remote_endpoint(ec);
  if (!ec) remote_address_ = FormatEndpoint(peer);
}

Session::~Session() {
  state_->connections.Remove(this);
  state_->memory_trimmer.Request();
}

void Session::Start() {
  boost::asio::dispatch(socket_.get_executor(), [self = shared_from_this()] {
    // A client that connects and never speaks must not hold the connection:
    // the first head, handshake included, has its limit from now on, and
    // the handshake the request's limit as well.
    const ConnectionTimeouts& timeouts = self->state_->timeouts;
    self->accepted_ = std::chrono::steady_clock::now();
    self->SetDeadline(self->accepted_ +
                      (self->tls_ ? std::min(timeouts.head, timeouts.request) : timeouts.head));
    if (self->tls_) {
      self->Handshake();
    } else {
      self->WaitForRequest();
    }
  });
}

void Session::Handshake() {
  // No request is in flight yet: a shutdown closes the connection at once.
  SetIdle(true);
  tls_->async_handshake(boost::asio::ssl::stream_base::server,
                        [self = shared_from_this()](ErrorCode ec) { self->OnHandshake(ec); });
}

void Session::OnHandshake(ErrorCode ec) {
  if (ec || closed_) {
    CloseNow();
    return;
  }
  // Still idle, waiting for the first head within its limit.
  SetDeadline(accepted_ + state_->timeouts.head);
  WaitForRequest();
}

void Session::CloseIfIdle() {
  boost::asio::post(socket_.get_executor(), [self = shared_from_this()] {
    if (self->idle_) self->CloseNow();
  });
}

void Session::Close() {
  boost::asio::post(socket_.get_executor(), [self = shared_from_this()] { self->CloseNow(); });
}

void Session::WaitForRequest() {
  if (closed_) return;
  if (state_->shutting_down) {
    CloseNow();
    return;
  }
  if (buffer_.size() > 0) {  // the next request was sent along with the last
    ReadHead();
    return;
  }
  // An idle connection holds no buffer and no parser, only a wait.
  SetIdle(true);
  buffer_.shrink_to_fit();
  if (tls_) {
    WaitForTLSRequest();
    return;
  }
  socket_.async_wait(tcp::socket::wait_read,
                     [self = shared_from_this()](ErrorCode ec) { self->OnReadable(ec); });
}

// The TLS stream may already hold the next request's bytes, read from the
// socket along with the last one, so a wait on the socket could wait for
// ever: the wait is a read of the request's first bytes instead.
void Session::WaitForTLSRequest() {
  constexpr std::size_t kFirstRead = 1024;
  tls_->async_read_some(buffer_.prepare(kFirstRead),
                        [self = shared_from_this()](ErrorCode ec, std::size_t received) {
                          self->OnTLSReadable(ec, received);
                        });
}

void Session::OnTLSReadable(ErrorCode ec, std::size_t received) {
  SetIdle(false);
  if (ec || closed_) {
    CloseNow();
    return;
  }
  buffer_.commit(received);
  ReadHead();
}

void Session::OnReadable(ErrorCode ec) {
  if (ec || closed_) {
    CloseNow();
    return;
  }
  // The I/O threads may report the socket readable once more after the last
  // request was read and answered: a report taken while its bytes were still
  // there. Reading a request head now would make an idle connection look busy,
  // and a shutdown would wait for it until its deadline.
  if (NothingToRead(socket_)) {
    WaitForRequest();
    return;
  }
  SetIdle(false);
  ReadHead();
}

void Session::ReadHead() {
  request_started_ = std::chrono::steady_clock::now();
  // The first head's limit runs from the accept, a later one's from now.
  const auto head_limit = (kept_alive_ ? request_started_ : accepted_) + state_->timeouts.head;
  SetDeadline(std::min(head_limit, request_started_ + state_->timeouts.request));
  parser_.emplace();
  OnStream([this](auto& stream) {
    beast_http::async_read_header(
        stream, buffer_, *parser_,
        [self = shared_from_this()](ErrorCode ec, std::size_t) { self->OnHead(ec); });
  });
}

void Session::OnHead(ErrorCode ec) {
  if (ec) {
    OnReadFailed(ec);
    return;
  }
  if (parser_->is_done()) {
    Dispatch();
    return;
  }
  SetDeadline(request_started_ + state_->timeouts.request);
  if (parser_->expects_continue()) {
    SendContinue();
  } else {
    ReadBody();
  }
}

void Session::SendContinue() {
  static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
  OnStream([this](auto& stream) {
    boost::asio::async_write(stream, boost::asio::buffer(kContinue.data(), kContinue.size()),
                             [self = shared_from_this()](ErrorCode ec, std::size_t) {
                               if (ec) {
                                 self->CloseNow();
                               } else {
                                 self->ReadBody();
                               }
                             });
  });
}

// The body is read by hand rather than with Beast's read, which would let
// the buffer grow without end while the parser waits for the end of a chunk
// line or of the trailer section. Here the buffer never holds more than the
// cap on such framing (the parser refuses a line that fills it).
void Session::ReadBody() {
  ParseBody();
  if (!parser_ || parser_->is_done()) return;
  const std::size_t room = kMaxChunkFramingBytes - buffer_.size();
  OnStream([this, room](auto& stream) {
    stream.async_read_some(buffer_.prepare(room),
                           [self = shared_from_this()](ErrorCode ec, std::size_t received) {
                             self->OnBodyRead(ec, received);
                           });
  });
}

// Hands what the buffer holds to the parser; finishes the request, or fails
// it, when the parser is done with it.
void Session::ParseBody() {
  ErrorCode ec;
  const std::string_view buffered(static_cast<const char*>(buffer_.data().data()), buffer_.size());
  buffer_.consume(parser_->PutBody(buffered, ec));
  if (ec || parser_->is_done()) OnBody(ec);
}

void Session::OnBodyRead(ErrorCode ec, std::size_t received) {
  if (closed_) return;
  buffer_.commit(received);
  if (ec) {
    OnReadFailed(ec);
    return;
  }
  ReadBody();
}

void Session::OnBody(ErrorCode ec) {
  if (ec) {
    OnReadFailed(ec);
  } else {
    Dispatch();
  }
}

void Session::OnReadFailed(ErrorCode ec) {
  StopDeadline();
  if (closed_ || ec == boost::asio::error::operation_aborted) return;
  if (ec == beast_http::error::header_limit) {
    Refuse(431);
  } else if (ec == beast_http::error::body_limit) {  // data or chunked framing
    Refuse(413);
  } else if (ec == beast_http::error::bad_version && NamesAnotherHTTPVersion(buffer_)) {
    Refuse(505, "unsupported protocol version");
  } else if (IsParseError(ec)) {
    Refuse(400);
  } else {
    // The client went away, between requests or in the middle of one.
    CloseNow();
  }
}

void Session::SetIdle(bool idle) {
  if (idle == idle_) return;  // idle since the first time it was set
  idle_ = idle;
  idle_since_ = idle ? std::chrono::steady_clock::now().time_since_epoch().count() : 0;
}

Session::Idleness Session::idleness() const {
  const auto since = idle_since_.load();
  return {
      .idle = since != 0,
      .kept_alive = kept_alive_.load(),
      .since = std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(since))};
}

void Session::SetDeadline(std::chrono::steady_clock::time_point when) {
  // Setting the expiry cancels the wait before; a wake-up of it already
  // queued finds the deadline in the future and does nothing.
  deadline_.expires_at(when);
  deadline_.async_wait([self = shared_from_this()](ErrorCode ec) { self->OnDeadline(ec); });
}

void Session::StopDeadline() { deadline_.expires_at(boost::asio::steady_timer::time_point::max()); }

void Session::OnDeadline(ErrorCode ec) {
  if (ec || closed_ || deadline_.expiry() > boost::asio::steady_timer::clock_type::now()) return;
  // Closed without an answer, as Go's net/http does: a client this slow in
  // the middle of a request is most likely not reading either, and a 408
  // would keep the connection for its write and the linger after it. An idle
  // connection gets none either: its client may be sending a request at the
  // moment, and would take an answer for that one.
  CloseNow();
}

void Session::Dispatch() {
  StopDeadline();
  head_request_ = parser_->is_head_request();
  client_keeps_alive_ = parser_->keep_alive();
  exchange_ = std::make_unique<Exchange>();
  Request& request = exchange_->request;
  request = std::move(parser_->request());
  parser_.reset();

  Result<RequestTarget> target = ParseRequestTarget(request.method, request.target);
  if (!target) {
    exchange_.reset();
    Refuse(400);
    return;
  }
  request.path = std::move(target->path);
  request.raw_query = std::move(target->raw_query);
  request.remote_address = remote_address_;

  ResponseWriter& writer = exchange_->writer;
  if (request.method == "OPTIONS" && request.target == "*") {
    // A question about the server as a whole, not about any route.
    writer.header().Set("Content-Length", "0");
    SendAnswer();
    return;
  }
  writer.set_on_finish([self = shared_from_this()] { self->OnHandlerFinished(); });
  try {
    state_->handler(writer, request);
  } catch (...) {
    // A handler that deferred still owns the exchange and finishes it.
    if (!writer.deferred()) {
      exchange_.reset();
      Refuse(500);
      return;
    }
  }
  if (!writer.deferred()) SendAnswer();
}

void Session::OnHandlerFinished() {
  const bool posted = state_->PostUnlessStopped(
      socket_.get_executor(), [self = shared_from_this()] { self->SendAnswer(); });
  if (!posted) {
    // The server is gone and nobody will send the answer. The handler is
    // done with the exchange, and its writer holds this session: let go.
    exchange_.reset();
  }
}

void Session::SendAnswer() {
  if (closed_) {
    exchange_.reset();
    return;
  }
  ResponseWriter& writer = exchange_->writer;
  const bool keep_alive =
      client_keeps_alive_ && !state_->shutting_down && !HandlerClosesConnection(writer);
  response_ = MakeWireResponse(
      writer,
      {.head = head_request_, .version = exchange_->request.version, .keep_alive = keep_alive});
  exchange_.reset();
  Write(keep_alive);
}

void Session::Write(bool keep_alive) {
  OnStream([this, keep_alive](auto& stream) {
    beast_http::async_write(stream, response_,
                            [self = shared_from_this(), keep_alive](ErrorCode ec, std::size_t) {
                              self->OnWritten(keep_alive, ec);
                            });
  });
}

void Session::OnWritten(bool keep_alive, ErrorCode ec) {
  response_ = {};
  if (ec) {
    CloseNow();
  } else if (!keep_alive) {
    Linger();
  } else {
    kept_alive_ = true;
    SetDeadline(std::chrono::steady_clock::now() + state_->timeouts.idle);
    WaitForRequest();
  }
}

void Session::Refuse(int status, std::string_view detail) {
  parser_.reset();
  response_ = MakeRefusal(status, detail);
  Write(false);
}

// On a TLS connection too the linger works on the TCP socket: the answer is
// complete in its records, and what the client still sends is dropped unread.
void Session::Linger() {
  // The exchange is over; for the server's shutdown the connection is gone.
  state_->connections.Remove(this);
  // Whatever else the client sent is discarded unread: the buffer, up to the
  // size of the largest head, is given back now rather than after the linger.
  buffer_.clear();
  buffer_.shrink_to_fit();
  ErrorCode ec;
  socket_.shutdown(tcp::socket::shutdown_send, ec);
  if (ec) {
    CloseNow();
    return;
  }
  linger_timer_.emplace(socket_.get_executor());
  linger_timer_->expires_after(kLingerTime);
  linger_timer_->async_wait([self = shared_from_this()](ErrorCode) { self->CloseNow(); });
  discard_ = std::make_unique<std::array<char, 4096>>();
  socket_.async_read_some(
      boost::asio::buffer(*discard_),
      [self = shared_from_this()](ErrorCode read_ec, std::size_t) { self->OnLingerRead(read_ec); });
}

void Session::OnLingerRead(ErrorCode ec) {
  if (ec || closed_) {
    CloseNow();
    return;
  }
  socket_.async_read_some(
      boost::asio::buffer(*discard_),
      [self = shared_from_this()](ErrorCode read_ec, std::size_t) { self->OnLingerRead(read_ec); });
}

void Session::CloseNow() {
  if (closed_) return;
  closed_ = true;
  SetIdle(false);
  ErrorCode ignored;
  socket_.shutdown(tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
  deadline_.cancel();
  if (linger_timer_) linger_timer_->cancel();
  state_->connections.Remove(this);
}

}  // namespace fathomly::http
