#include "http/listener.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <cerrno>

#include "http/session.h"

namespace fathomly::http {
namespace {

using boost::asio::ip::tcp;

constexpr auto kFirstRetryDelay = std::chrono::milliseconds(5);
constexpr auto kLongestRetryDelay = std::chrono::milliseconds(1000);
// How many idle connections go each time accepting finds no descriptor left.
// A client holding every descriptor with silent connections usually has more
// connects queued behind them; closing a few at a time lets the queue, and
// the scrape or health check waiting in it, move on quickly, while a brief
// shortage costs few kept-alive connections.
constexpr std::size_t kClosedWhenOutOfDescriptors = 16;

bool IsOutOfDescriptors(const boost::system::error_code& ec) {
  return ec.category() == boost::system::system_category() &&
         (ec.value() == EMFILE || ec.value() == ENFILE);
}

std::string LocalAddressText(const tcp::acceptor& acceptor) {
  boost::system::error_code ec;
  const tcp::endpoint local = acceptor.local_endpoint(ec);
  if (ec) return "";
  const std::string address = local.address().to_string();
  const std::string port = std::to_string(local.port());
  return local.address().is_v6() ? "[" + address + "]:" + port : address + ":" + port;
}

unsigned short LocalPort(const tcp::acceptor& acceptor) {
  boost::system::error_code ec;
  const tcp::endpoint local = acceptor.local_endpoint(ec);
  return ec ? 0 : local.port();
}

// TCP probes find a peer that vanished without a word before the idle
// timeout would: after 15 s of silence, every 15 s.
void EnableKeepAliveProbes(tcp::socket& socket) {
  constexpr int kProbeSeconds = 15;
  boost::system::error_code ignored;
  socket.set_option(boost::asio::socket_base::keep_alive(true), ignored);
  const int fd = socket.native_handle();
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &kProbeSeconds, sizeof(kProbeSeconds));
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &kProbeSeconds, sizeof(kProbeSeconds));
}

}  // namespace

bool IsTemporaryAcceptError(const boost::system::error_code& ec) {
  if (ec.category() != boost::system::system_category()) return false;
  switch (ec.value()) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case ECONNABORTED:
    case ECONNRESET:
    case EINTR:
    case EAGAIN:
    case ETIMEDOUT:
    case EPROTO:
    case EPERM:
      return true;
    default:
      return false;
  }
}

Listener::Listener(tcp::acceptor acceptor, std::shared_ptr<ServerState> state,
                   FailureCallback on_failure)
    : state_(std::move(state)),
      acceptor_(std::move(acceptor)),
      on_failure_(std::move(on_failure)),
      port_(LocalPort(acceptor_)),
      local_address_(LocalAddressText(acceptor_)),
      retry_timer_(acceptor_.get_executor()) {}

void Listener::Start() {
  boost::asio::post(acceptor_.get_executor(), [self = shared_from_this()] { self->Accept(); });
}

std::future<void> Listener::Stop() {
  auto closed = std::make_shared<std::promise<void>>();
  std::future<void> done = closed->get_future();
  boost::asio::post(acceptor_.get_executor(), [self = shared_from_this(), closed] {
    self->StopNow();
    closed->set_value();
  });
  return done;
}

void Listener::StopWithoutIo() { StopNow(); }

void Listener::StopNow() {
  boost::system::error_code ignored;
  acceptor_.close(ignored);
  retry_timer_.cancel();
}

void Listener::Accept() {
  if (state_->shutting_down || !acceptor_.is_open()) return;
  // Each connection gets a strand of its own: its steps never run at once.
  acceptor_.async_accept(
      boost::asio::make_strand(state_->io),
      [self = shared_from_this()](boost::system::error_code ec, tcp::socket socket) {
        self->OnAccept(ec, std::move(socket));
      });
}

void Listener::OnAccept(boost::system::error_code ec, tcp::socket socket) {
  if (ec == boost::asio::error::operation_aborted || state_->shutting_down) return;
  if (ec) {
    if (IsOutOfDescriptors(ec) &&
        state_->connections.CloseOldestIdle(kClosedWhenOutOfDescriptors) > 0) {
      // Room is being made: try again soon rather than after a longer wait.
      retry_delay_ = std::chrono::milliseconds(0);
    }
    if (IsTemporaryAcceptError(ec)) {
      RetryLater();
    } else {
      on_failure_(fathomly::Error{"accept tcp " + local_address_ + ": accept4: " + ec.message()});
    }
    return;
  }
  retry_delay_ = std::chrono::milliseconds(0);

  EnableKeepAliveProbes(socket);
  boost::system::error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  std::shared_ptr<Session> session;
  try {
    session = NewSession(std::move(socket));
  } catch (const std::exception&) {
    // OpenSSL could not set the connection up (out of memory): this client
    // goes unserved, the next ones are still accepted.
  }
  if (session) {
    state_->connections.Add(session);
    session->Start();
  }
  Accept();
}

std::shared_ptr<Session> Listener::NewSession(tcp::socket socket) {
  std::shared_ptr<boost::asio::ssl::context> tls;
  if (state_->tls_context) {
    tls = state_->tls_context();
    // No usable certificate: nothing to serve this client with.
    if (tls == nullptr) return nullptr;
  }
  return std::make_shared<Session>(std::move(socket), state_, std::move(tls));
}

void Listener::RetryLater() {
  retry_delay_ = retry_delay_.count() == 0 ? std::chrono::milliseconds(kFirstRetryDelay)
                                           : std::min(retry_delay_ * 2, kLongestRetryDelay);
  retry_timer_.expires_after(retry_delay_);
  retry_timer_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
    if (!ec) self->Accept();
  });
}

}  // namespace fathomly::http
