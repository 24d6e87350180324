// fathomly-endless-heads: opens many connections to a loopback port and sends
// on each a request head that never ends (a field value that goes on and on,
// never the blank line), to show how much memory a server holds for such
// clients and whether it gives it back once they are gone.
//
//   fathomly-endless-heads --port P --count N [--head-bytes B] [--hold-s S]
//                          [--timeout-s T] [--close-at-once]
//
// Sends B bytes (default 1 MiB) on each of N connections, all at once, and
// prints "sent opened=.. complete=.. closed_by_peer=.. took_s=.." when the
// server has taken every byte off every connection or closed it (a script
// waits for this line); with --close-at-once, as soon as the bytes are in
// this side's socket buffers, with the server still reading them. Then holds
// the connections for S seconds (default 1) or until SIGINT/SIGTERM, closes
// them all and prints
//   released opened=.. still_open=.. closed_by_peer=..
// Gives up sending after T seconds (default 60). The figures are for the
// caller to judge.

#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/options.h"
#include "loopback_socket.h"
#include "stop_request.h"

namespace {

using fathomly::bench::UniqueFd;
using Clock = std::chrono::steady_clock;

struct Options {
  std::uint16_t port = 0;
  long count = 0;
  std::size_t head_bytes = 1u << 20;
  double hold_s = 1;
  double timeout_s = 60;
  bool close_at_once = false;
};

Options ParseOptions(int argc, char** argv) {
  Options options;
  fathomly::tools::OptionParser parser("fathomly-endless-heads",
                                       "fathomly-endless-heads --port P --count N [--head-bytes B]"
                                       " [--hold-s S] [--timeout-s T] [--close-at-once]");
  parser.Switch("--close-at-once", [&] { options.close_at_once = true; });
  parser.Value("--port", [&](const std::string& value) {
    options.port = static_cast<std::uint16_t>(std::stoul(value));
  });
  parser.Value("--count", [&](const std::string& value) { options.count = std::stol(value); });
  parser.Value("--head-bytes",
               [&](const std::string& value) { options.head_bytes = std::stoul(value); });
  parser.Value("--hold-s", [&](const std::string& value) { options.hold_s = std::stod(value); });
  parser.Value("--timeout-s",
               [&](const std::string& value) { options.timeout_s = std::stod(value); });
  parser.Parse(argc, argv);
  if (options.port == 0 || options.count < 1) parser.Fail("--port and --count are required");
  return options;
}

// A request line and the start of one field whose value fills the rest:
// however much arrives, the head is never complete.
std::string EndlessHead(std::size_t bytes) {
  std::string head = "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Filler: ";
  head.resize(std::max(bytes, head.size()), 'a');
  return head;
}

struct Connection {
  UniqueFd socket;
  std::size_t sent = 0;
  bool closed_by_peer = false;
};

std::vector<Connection> ConnectAll(const Options& options) {
  std::vector<Connection> connections;
  for (long i = 0; i < options.count && !fathomly::bench::StopRequested(); ++i) {
    UniqueFd socket = fathomly::bench::StartConnect(options.port);
    if (socket.valid() && fathomly::bench::FinishConnect(socket, std::chrono::seconds(5)).empty()) {
      connections.push_back({std::move(socket)});
    }
  }
  return connections;
}

// Sends the head on every connection at once, as fast as the server reads.
// Returns how many sent all of it.
long SendAll(std::vector<Connection>& connections, const std::string& head,
             Clock::time_point deadline) {
  for (;;) {
    std::vector<pollfd> waiting;
    std::vector<Connection*> owners;
    for (auto& connection : connections) {
      if (connection.closed_by_peer || connection.sent == head.size()) continue;
      waiting.push_back({connection.socket.get(), POLLOUT, 0});
      owners.push_back(&connection);
    }
    if (waiting.empty() || fathomly::bench::StopRequested() || Clock::now() >= deadline) break;
    if (::poll(waiting.data(), waiting.size(), 100) < 0 && errno != EINTR) break;
    for (std::size_t i = 0; i < waiting.size(); ++i) {
      if (waiting[i].revents == 0) continue;
      Connection& connection = *owners[i];
      const ssize_t wrote = ::send(connection.socket.get(), head.data() + connection.sent,
                                   head.size() - connection.sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (wrote > 0) {
        connection.sent += static_cast<std::size_t>(wrote);
      } else if (wrote < 0 && errno != EAGAIN && errno != EINTR) {
        connection.closed_by_peer = true;
      }
    }
  }
  return std::count_if(connections.begin(), connections.end(),
                       [&head](const Connection& c) { return c.sent == head.size(); });
}

// Bytes sent on the socket that the peer has not taken yet.
int Unacknowledged(const UniqueFd& socket) {
  int bytes = 0;
  return ::ioctl(socket.get(), SIOCOUTQ, &bytes) == 0 ? bytes : 0;
}

// Waits until the server has taken what was sent. Send() returns once the
// bytes are in this side's socket buffer, which holds megabytes; the server
// takes them only as fast as it reads (its receive window stays small while
// it does not), so this is when it has read nearly all of them.
void WaitUntilTaken(const std::vector<Connection>& connections, Clock::time_point deadline) {
  while (!fathomly::bench::StopRequested() && Clock::now() < deadline) {
    const bool all_taken = std::all_of(
        connections.begin(), connections.end(),
        [](const Connection& c) { return c.closed_by_peer || Unacknowledged(c.socket) == 0; });
    if (all_taken) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void Hold(double seconds) {
  const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                        std::chrono::duration<double>(seconds));
  while (!fathomly::bench::StopRequested() && Clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

long CountClosedByPeer(const std::vector<Connection>& connections) {
  return std::count_if(connections.begin(), connections.end(), [](const Connection& c) {
    return c.closed_by_peer || fathomly::bench::PeerClosed(c.socket);
  });
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = ParseOptions(argc, argv);
  fathomly::bench::RequestStopOnSignals();
  fathomly::bench::RaiseDescriptorLimit(options.count + 64);
  const auto start = Clock::now();
  const auto deadline = start + std::chrono::duration_cast<Clock::duration>(
                                    std::chrono::duration<double>(options.timeout_s));

  std::vector<Connection> connections = ConnectAll(options);
  const long complete = SendAll(connections, EndlessHead(options.head_bytes), deadline);
  if (!options.close_at_once) WaitUntilTaken(connections, deadline);
  const std::chrono::duration<double> took = Clock::now() - start;
  std::printf("sent opened=%zu complete=%ld closed_by_peer=%ld took_s=%.3f\n", connections.size(),
              complete, CountClosedByPeer(connections), took.count());
  std::fflush(stdout);

  Hold(options.hold_s);

  const long closed_by_peer = CountClosedByPeer(connections);
  std::printf("released opened=%zu still_open=%ld closed_by_peer=%ld\n", connections.size(),
              static_cast<long>(connections.size()) - closed_by_peer, closed_by_peer);
  return 0;
}
