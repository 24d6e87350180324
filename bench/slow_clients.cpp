// fathomly-slow-clients: clients that send a request one byte at a time, to
// show that a slow sender holds up nobody but itself.
//
//   fathomly-slow-clients --port P [--clients N] [--byte-interval-ms I]
//                         [--path PATH] [--timeout-s T]
//
// Each of N clients (default 20) connects to 127.0.0.1:P and sends
// "GET PATH HTTP/1.1" with Host and "Connection: close", one byte every
// I ms (default 100), all clients in step; then reads each answer to its end.
// Prints "clients=.. answered=.. ok=.. took_s=.." (ok: status 200) and exits
// with 1 unless every client got a 200 answer. Gives up after T seconds
// (default 120) in all.

#include <poll.h>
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
  int clients = 20;
  long byte_interval_ms = 100;
  std::string path = "/healthz";
  double timeout_s = 120;
};

Options ParseOptions(int argc, char** argv) {
  Options options;
  fathomly::tools::OptionParser parser(
      "fathomly-slow-clients",
      "fathomly-slow-clients --port P [--clients N] [--byte-interval-ms I]"
      " [--path PATH] [--timeout-s T]");
  parser.Value("--port", [&](const std::string& value) {
    options.port = static_cast<std::uint16_t>(std::stoul(value));
  });
  parser.Value("--clients", [&](const std::string& value) { options.clients = std::stoi(value); });
  parser.Value("--byte-interval-ms",
               [&](const std::string& value) { options.byte_interval_ms = std::stol(value); });
  parser.Value("--path", [&](const std::string& value) { options.path = value; });
  parser.Value("--timeout-s",
               [&](const std::string& value) { options.timeout_s = std::stod(value); });
  parser.Parse(argc, argv);
  if (options.port == 0 || options.clients < 1) {
    parser.Fail("--port is required, --clients positive");
  }
  return options;
}

struct Client {
  UniqueFd socket;
  std::string answer;
  bool finished = false;  // the server closed the connection after answering
};

// Sends the request byte by byte on every client. Returns false when time
// ran out or a stop was requested first.
bool Trickle(std::vector<Client>& clients, const std::string& request, const Options& options,
             Clock::time_point deadline) {
  for (const char byte : request) {
    if (fathomly::bench::StopRequested() || Clock::now() >= deadline) return false;
    for (auto& client : clients) {
      if (client.socket.valid()) ::send(client.socket.get(), &byte, 1, MSG_NOSIGNAL);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(options.byte_interval_ms));
  }
  return true;
}

// Reads until every client's connection is closed by the server.
void ReadAnswers(std::vector<Client>& clients, Clock::time_point deadline) {
  for (;;) {
    std::vector<pollfd> waiting;
    std::vector<Client*> owners;
    for (auto& client : clients) {
      if (client.finished || !client.socket.valid()) continue;
      waiting.push_back({client.socket.get(), POLLIN, 0});
      owners.push_back(&client);
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (waiting.empty() || left.count() <= 0 || fathomly::bench::StopRequested()) return;
    if (::poll(waiting.data(), waiting.size(),
               static_cast<int>(std::min<long>(left.count(), 100))) < 0 &&
        errno != EINTR) {
      return;
    }
    for (std::size_t i = 0; i < waiting.size(); ++i) {
      if (waiting[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t got = ::recv(waiting[i].fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (got > 0) {
        owners[i]->answer.append(buffer, static_cast<std::size_t>(got));
      } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
        owners[i]->finished = true;
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = ParseOptions(argc, argv);
  fathomly::bench::RequestStopOnSignals();
  fathomly::bench::RaiseDescriptorLimit(options.clients + 64);
  const auto start = Clock::now();
  const auto deadline = start + std::chrono::duration_cast<Clock::duration>(
                                    std::chrono::duration<double>(options.timeout_s));

  std::vector<Client> clients(static_cast<std::size_t>(options.clients));
  for (auto& client : clients) {
    client.socket = fathomly::bench::StartConnect(options.port);
    if (client.socket.valid() &&
        !fathomly::bench::FinishConnect(client.socket, std::chrono::seconds(5)).empty()) {
      client.socket.reset();
    }
  }
  const std::string request =
      "GET " + options.path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  if (Trickle(clients, request, options, deadline)) ReadAnswers(clients, deadline);

  int answered = 0;
  int ok = 0;
  for (const auto& client : clients) {
    if (!client.answer.empty()) ++answered;
    if (client.answer.starts_with("HTTP/1.1 200 ")) ++ok;
  }
  const std::chrono::duration<double> took = Clock::now() - start;
  std::printf("clients=%d answered=%d ok=%d took_s=%.3f\n", options.clients, answered, ok,
              took.count());
  return ok == options.clients ? 0 : 1;
}
