// fathomly-startup-timer: starts a program and times how long it takes to
// answer "GET /healthz" with status 200 on 127.0.0.1:PORT, then stops it.
//
//   fathomly-startup-timer --port P [--timeout-s S] -- PROGRAM [ARGS...]
//
// Polls every 0.1 ms with a connect that the kernel refuses at once while
// nothing listens, so the figure is the program's own start-up plus at most
// a tenth of a millisecond. Prints one line, startup_us=N, and exits with 1
// when the program ended or did not answer within S seconds (default 10).
// The program's output goes to /dev/null; it is stopped with SIGTERM.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/options.h"
#include "utils/unique_fd.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
  int port = 0;
  double timeout_s = 10;
  std::vector<std::string> command;
};

Options ParseOptions(int argc, char** argv) {
  // Everything after "--" is the program and its arguments.
  int split = argc;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--") {
      split = i;
      break;
    }
  }
  Options options;
  fathomly::tools::OptionParser parser(
      "fathomly-startup-timer",
      "fathomly-startup-timer --port P [--timeout-s S] -- PROGRAM [ARGS...]");
  parser.Value("--port", [&](const std::string& value) { options.port = std::stoi(value); });
  parser.Value("--timeout-s",
               [&](const std::string& value) { options.timeout_s = std::stod(value); });
  parser.Parse(split, argv);
  for (int i = split + 1; i < argc; ++i) options.command.emplace_back(argv[i]);
  if (options.port <= 0 || options.port > 65535) parser.Fail("--port must be a port number");
  if (options.command.empty()) parser.Fail("name the program after --");
  return options;
}

// Starts the command with its output sent to /dev/null; 0 when it cannot.
pid_t Start(const std::vector<std::string>& command) {
  std::vector<char*> args;
  for (const std::string& arg : command) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int failed = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return failed == 0 ? pid : 0;
}

// True when 127.0.0.1:port accepts a connection and answers "GET /healthz"
// with status 200 within two seconds.
bool HealthzAnswers(int port) {
  const fathomly::utils::UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket.valid()) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return false;
  }
  static constexpr std::string_view kRequest = "GET /healthz HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
  if (::send(socket.get(), kRequest.data(), kRequest.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(kRequest.size())) {
    return false;
  }
  pollfd readable{socket.get(), POLLIN, 0};
  if (::poll(&readable, 1, 2000) != 1) return false;
  char head[16] = {};
  const ssize_t got = ::recv(socket.get(), head, sizeof head - 1, 0);
  return got >= 12 && std::strncmp(head, "HTTP/1.", 7) == 0 &&
         std::strncmp(head + 8, " 200", 4) == 0;
}

bool Ended(pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) == pid; }

void Stop(pid_t pid) {
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = ParseOptions(argc, argv);
  const Clock::time_point start = Clock::now();
  const pid_t pid = Start(options.command);
  if (pid == 0) {
    std::fprintf(stderr, "fathomly-startup-timer: cannot start %s\n", options.command[0].c_str());
    return 1;
  }
  const Clock::time_point give_up = start + std::chrono::duration_cast<Clock::duration>(
                                                std::chrono::duration<double>(options.timeout_s));
  while (!HealthzAnswers(options.port)) {
    if (Ended(pid)) {
      std::fprintf(stderr, "fathomly-startup-timer: %s ended before it answered\n",
                   options.command[0].c_str());
      return 1;
    }
    if (Clock::now() >= give_up) {
      Stop(pid);
      std::fprintf(stderr, "fathomly-startup-timer: no answer within %g s\n", options.timeout_s);
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  const auto took = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
  Stop(pid);
  std::printf("startup_us=%lld\n", static_cast<long long>(took.count()));
  return 0;
}
