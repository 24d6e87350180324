#include "http/server.h"

#include <algorithm>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/strand.hpp>
#include <future>
#include <system_error>

#include "http/listen_address.h"
#include "http/listener.h"
#include "http/server_state.h"

namespace fathomly::http {
namespace {

// How often a shutdown looks again for connections that have become idle.
constexpr auto kIdleSweepInterval = std::chrono::milliseconds(100);

void RunIo(const std::shared_ptr<ServerState>& state) {
  for (;;) {
    try {
      state->io.run();
      return;
    } catch (...) {
      // A step of one connection failed; every other connection goes on.
    }
  }
}

}  // namespace

Server::Server(std::string address, Handler handler, ServerOptions options)
    : Server(std::vector<std::string>{std::move(address)}, std::move(handler), std::move(options)) {
}

Server::Server(std::vector<std::string> addresses, Handler handler, ServerOptions options)
    : addresses_(std::move(addresses)),
      io_thread_count_(std::max(options.io_threads, 1u)),
      state_(
          std::make_shared<ServerState>(std::move(handler),
                                        ConnectionTimeouts{.head = options.request_head_timeout,
                                                           .request = options.request_read_timeout,
                                                           .idle = options.idle_timeout},
                                        std::move(options.tls_context))) {}

Server::~Server() {
  (void)Shutdown(std::chrono::nanoseconds(0));
  state_->connections.CloseAll();
  // Handlers still running elsewhere must not queue work nobody will run,
  // and a trim still to come must not keep the I/O threads running.
  state_->StopPosting();
  state_->memory_trimmer.Stop();
  std::vector<std::thread> threads;
  {
    const std::lock_guard lock(mutex_);
    threads.swap(io_threads_);
    io_work_.reset();
  }
  // Without the work guard each thread ends once the closed connections have
  // run their last steps.
  for (std::thread& thread : threads) thread.join();
}

Status Server::ListenAndServe() {
  if (Status listening = Listen(); !listening) {
    const std::lock_guard lock(mutex_);
    if (shutdown_requested_) return {};
    return listening;
  }
  return Serve();
}

Status Server::Listen() {
  {
    const std::lock_guard lock(mutex_);
    if (shutdown_requested_) return fathomly::Error{"http: Server closed"};
    if (!listeners_.empty()) return fathomly::Error{"http: Listen called twice"};
  }
  std::vector<std::shared_ptr<Listener>> listeners;
  const auto close_all = [&listeners] {
    for (const auto& listener : listeners) listener->StopWithoutIo();
  };
  for (const std::string& address : addresses_) {
    Result<boost::asio::ip::tcp::acceptor> acceptor =
        OpenListener(address, boost::asio::make_strand(state_->io));
    if (!acceptor) {
      close_all();
      return acceptor.error();
    }
    listeners.push_back(
        std::make_shared<Listener>(std::move(acceptor.value()), state_,
                                   [this](fathomly::Error error) { OnAcceptFailure(error); }));
  }
  if (listeners.empty()) return fathomly::Error{"http: no address to listen on"};
  const std::lock_guard lock(mutex_);
  if (shutdown_requested_) {
    close_all();
    return fathomly::Error{"http: Server closed"};
  }
  listeners_ = std::move(listeners);
  port_ = listeners_.front()->port();
  return {};
}

Status Server::Serve() {
  std::unique_lock lock(mutex_);
  if (shutdown_requested_) return {};
  if (listeners_.empty()) return fathomly::Error{"http: Serve called before Listen"};
  if (serving_) return fathomly::Error{"http: Serve called twice"};
  serving_ = true;
  if (!StartIoThreads()) return fathomly::Error{"http: cannot start the I/O threads"};
  for (const auto& listener : listeners_) listener->Start();

  serve_state_changed_.wait(lock, [this] { return shutdown_requested_ || accept_failure_; });
  if (accept_failure_) return *accept_failure_;
  return {};
}

bool Server::StartIoThreads() {
  // Keeps run() going while no connection is open; dropped only when the
  // destructor has closed everything.
  io_work_ =
      std::make_shared<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>>(
          state_->io.get_executor());
  try {
    for (unsigned i = 0; i < io_thread_count_; ++i) {
      io_threads_.emplace_back([state = state_] { RunIo(state); });
    }
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void Server::OnAcceptFailure(fathomly::Error error) {
  {
    const std::lock_guard lock(mutex_);
    accept_failure_ = std::move(error);
  }
  serve_state_changed_.notify_all();
}

ShutdownResult Server::Shutdown(std::chrono::nanoseconds deadline) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  std::vector<std::shared_ptr<Listener>> listeners;
  bool io_running = false;
  {
    const std::lock_guard lock(mutex_);
    shutdown_requested_ = true;
    state_->shutting_down = true;
    listeners = listeners_;
    io_running = !io_threads_.empty();
  }
  serve_state_changed_.notify_all();
  if (io_running) {
    // Once Shutdown returns, nobody can connect any more.
    std::vector<std::future<void>> stopped;
    for (const auto& listener : listeners) stopped.push_back(listener->Stop());
    for (std::future<void>& done : stopped) done.wait_until(until);
  } else {
    for (const auto& listener : listeners) listener->StopWithoutIo();
  }

  for (;;) {
    state_->connections.CloseIdle();
    const auto now = std::chrono::steady_clock::now();
    if (state_->connections.WaitUntilEmpty(std::min(until, now + kIdleSweepInterval))) {
      return {.outcome = ShutdownOutcome::kStopped, .message = ""};
    }
    if (std::chrono::steady_clock::now() >= until) {
      return {.outcome = ShutdownOutcome::kDeadlineExceeded,
              .message = "context deadline exceeded"};
    }
  }
}

}  // namespace fathomly::http
