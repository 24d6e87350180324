// fathomly-hold-connections: opens many TCP connections to a loopback port,
// sends nothing on them and holds them open, to show what idle connections
// and connection floods do to a server. With --request, each first sends a
// GET of PATH and reads the answer, and is then held as a kept-alive
// connection waiting for its next request (a server may close one that never
// sends a request much sooner).
//
//   fathomly-hold-connections --port P --count N [--hold-s S]
//                             [--connect-timeout-ms M] [--request PATH]
//
// Prints "holding opened=.. failed=.." once all connects are done (a script
// waits for this line), holds the connections for S seconds (default 30) or
// until SIGINT/SIGTERM, then prints
//   released opened=.. still_open=.. closed_by_peer=..
// and closes them all. The figures are for the caller to judge.

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
  double hold_s = 30;
  long connect_timeout_ms = 2000;
  std::string request_path;  // empty: send nothing
};

Options ParseOptions(int argc, char** argv) {
  Options options;
  fathomly::tools::OptionParser parser("fathomly-hold-connections",
                                       "fathomly-hold-connections --port P --count N [--hold-s S]"
                                       " [--connect-timeout-ms M] [--request PATH]");
  parser.Value("--port", [&](const std::string& value) {
    options.port = static_cast<std::uint16_t>(std::stoul(value));
  });
  parser.Value("--count", [&](const std::string& value) { options.count = std::stol(value); });
  parser.Value("--hold-s", [&](const std::string& value) { options.hold_s = std::stod(value); });
  parser.Value("--connect-timeout-ms",
               [&](const std::string& value) { options.connect_timeout_ms = std::stol(value); });
  parser.Value("--request", [&](const std::string& value) { options.request_path = value; });
  parser.Parse(argc, argv);
  if (options.port == 0 || options.count < 1) parser.Fail("--port and --count are required");
  return options;
}

// Sends one GET on every socket, then reads the start of each answer.
// Returns how many answered 200 within 10 s.
long AskOnce(const std::vector<UniqueFd>& sockets, const std::string& path) {
  const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  for (const auto& socket : sockets) {
    (void)::send(socket.get(), request.data(), request.size(), MSG_NOSIGNAL);
  }
  const auto until = Clock::now() + std::chrono::seconds(10);
  long answered = 0;
  for (const auto& socket : sockets) {
    pollfd entry{socket.get(), POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    if (::poll(&entry, 1, static_cast<int>(std::max<long>(left.count(), 0))) <= 0) continue;
    char answer[4096];
    const ssize_t read = ::recv(socket.get(), answer, sizeof answer, 0);
    if (read > 12 && std::string_view(answer, 12) == "HTTP/1.1 200") ++answered;
  }
  return answered;
}

struct Opened {
  std::vector<UniqueFd> sockets;
  long failed = 0;
  std::string first_failure;
};

// Connects in batches: a batch's connects run at the same time, like a
// burst of clients, without needing a thread per connection.
Opened OpenAll(const Options& options) {
  constexpr long kBatch = 256;
  Opened opened;
  for (long done = 0; done < options.count && !fathomly::bench::StopRequested(); done += kBatch) {
    std::vector<UniqueFd> batch;
    for (long i = done; i < std::min(done + kBatch, options.count); ++i) {
      UniqueFd socket = fathomly::bench::StartConnect(options.port);
      if (!socket.valid()) {
        ++opened.failed;
        if (opened.first_failure.empty()) opened.first_failure = std::strerror(errno);
        continue;
      }
      batch.push_back(std::move(socket));
    }
    for (auto& socket : batch) {
      const std::string problem = fathomly::bench::FinishConnect(
          socket, std::chrono::milliseconds(options.connect_timeout_ms));
      if (problem.empty()) {
        opened.sockets.push_back(std::move(socket));
      } else {
        ++opened.failed;
        if (opened.first_failure.empty()) opened.first_failure = problem;
      }
    }
  }
  return opened;
}

void Hold(double seconds) {
  const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                        std::chrono::duration<double>(seconds));
  while (!fathomly::bench::StopRequested() && Clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = ParseOptions(argc, argv);
  fathomly::bench::RequestStopOnSignals();
  // A few descriptors beyond the sockets for standard streams and libraries.
  const long limit = fathomly::bench::RaiseDescriptorLimit(options.count + 64);
  if (limit < options.count + 16) {
    std::fprintf(stderr, "fathomly-hold-connections: descriptor limit %ld is too low for %ld\n",
                 limit, options.count);
  }

  Opened opened = OpenAll(options);
  if (!options.request_path.empty()) {
    std::printf("asked answered=%ld\n", AskOnce(opened.sockets, options.request_path));
  }
  std::printf("holding opened=%zu failed=%ld\n", opened.sockets.size(), opened.failed);
  std::fflush(stdout);
  if (!opened.first_failure.empty()) {
    std::fprintf(stderr, "fathomly-hold-connections: first failure: %s\n",
                 opened.first_failure.c_str());
  }

  Hold(options.hold_s);

  long closed_by_peer = 0;
  for (const auto& socket : opened.sockets) {
    if (fathomly::bench::PeerClosed(socket)) ++closed_by_peer;
  }
  std::printf("released opened=%zu still_open=%ld closed_by_peer=%ld\n", opened.sockets.size(),
              static_cast<long>(opened.sockets.size()) - closed_by_peer, closed_by_peer);
  return 0;
}
