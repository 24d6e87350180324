// Tests that change the process's descriptor limit; they live in a binary of
// their own so that no other test shares the process with them.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "http/mux.h"
#include "raw_client.h"
#include "running_server.h"

namespace fathomly::http {
namespace {

using namespace std::chrono_literals;
using boost::asio::ip::tcp;
using testing::Get;
using testing::RawClient;
using testing::RunningServer;

Handler FastRoute() {
  auto mux = std::make_shared<Mux>();
  (void)mux->Handle("/healthz", [](ResponseWriter& w, const Request&) { w.Write("ok"); });
  return [mux](ResponseWriter& w, const Request& r) { mux->ServeHTTP(w, r); };
}

int ThreadsOfThisProcess() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("Threads:")) return std::stoi(line.substr(8));
  }
  return -1;
}

// Sets the soft descriptor limit for the life of the object.
class DescriptorLimit {
 public:
  DescriptorLimit() { getrlimit(RLIMIT_NOFILE, &saved_); }
  ~DescriptorLimit() { setrlimit(RLIMIT_NOFILE, &saved_); }
  rlim_t hard() const { return saved_.rlim_max; }
  bool Set(rlim_t soft) {
    rlimit wanted = saved_;
    wanted.rlim_cur = soft;
    return setrlimit(RLIMIT_NOFILE, &wanted) == 0;
  }
  void Restore() { setrlimit(RLIMIT_NOFILE, &saved_); }

 private:
  rlimit saved_{};
};

// The connections waiting to be accepted by the listener on 127.0.0.1:port:
// for a listening socket the kernel's table /proc/net/tcp shows the length of
// its accept queue as rx_queue ("st" 0A is LISTEN). -1 when none listens.
// The table is opened beforehand (reading it again from the start shows it
// anew): opening a file takes a descriptor too.
int AcceptQueueLength(std::ifstream& table, int port) {
  char local[32];
  std::snprintf(local, sizeof local, "0100007F:%04X", port);
  table.clear();
  table.seekg(0);
  std::string row;
  std::getline(table, row);  // the heading
  while (std::getline(table, row)) {
    std::istringstream fields(row);
    std::string slot, address, remote, state, queues;
    fields >> slot >> address >> remote >> state >> queues;
    if (address == local && state == "0A") {
      return static_cast<int>(std::stoul(queues.substr(queues.find(':') + 1), nullptr, 16));
    }
  }
  return -1;
}

std::string ReadAnswerWithin(tcp::socket& socket, std::chrono::milliseconds wait) {
  pollfd entry{.fd = socket.native_handle(), .events = POLLIN, .revents = 0};
  if (::poll(&entry, 1, static_cast<int>(wait.count())) <= 0) return "";
  char chunk[1024];
  boost::system::error_code ec;
  const std::size_t read = socket.read_some(boost::asio::buffer(chunk), ec);
  return std::string(chunk, read);
}

TEST(CapacityTest, FiveThousandIdleConnectionsCostNoThreads) {
  constexpr int kIdle = 5000;
  // Client and server ends both live in this process.
  constexpr rlim_t kNeeded = 2 * kIdle + 200;
  DescriptorLimit limit;
  if (limit.hard() < kNeeded) GTEST_SKIP() << "descriptor hard limit " << limit.hard();
  ASSERT_TRUE(limit.Set(kNeeded));

  RunningServer server(FastRoute());
  const int threads_before = ThreadsOfThisProcess();

  boost::asio::io_context io;
  const tcp::endpoint endpoint(boost::asio::ip::make_address("127.0.0.1"),
                               static_cast<unsigned short>(server.port()));
  std::vector<tcp::socket> idle;
  idle.reserve(kIdle);
  for (int i = 0; i < kIdle; ++i) {
    idle.emplace_back(io);
    idle.back().connect(endpoint);
  }
  // One exchange on each makes them kept-alive connections, not just queued
  // ones.
  const std::string request = Get("/healthz");
  for (tcp::socket& socket : idle) boost::asio::write(socket, boost::asio::buffer(request));
  for (tcp::socket& socket : idle) {
    boost::beast::flat_buffer buffer;
    testing::Response response;
    boost::beast::http::read(socket, buffer, response);
    ASSERT_EQ(response.body(), "ok");
  }

  EXPECT_LE(ThreadsOfThisProcess(), threads_before + 2);
  RawClient fresh(server.port());
  EXPECT_EQ(fresh.Exchange(Get("/healthz")).body(), "ok");
  boost::asio::write(idle.front(), boost::asio::buffer(request));
  EXPECT_NE(ReadAnswerWithin(idle.front(), 10s).find("200 OK"), std::string::npos);

  const ShutdownResult result = server.Shutdown(30s);
  EXPECT_EQ(result.outcome, ShutdownOutcome::kStopped) << result.message;
}

TEST(CapacityTest, AcceptingResumesAfterDescriptorsRunOut) {
  DescriptorLimit limit;
  RunningServer server(FastRoute());
  boost::asio::io_context io;
  tcp::socket client(io);
  client.open(tcp::v4());
  std::ifstream tcp_table("/proc/net/tcp");
  ASSERT_GE(AcceptQueueLength(tcp_table, server.port()), 0)
      << "no listening socket on port " << server.port() << " in /proc/net/tcp";

  // The lowest free descriptor number becomes the limit: the server cannot
  // take the next connection until the limit is back. Opened rather than
  // duplicated from standard input, which a test runner may have closed.
  const int lowest_free = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(lowest_free, 0) << std::strerror(errno);
  ::close(lowest_free);
  ASSERT_TRUE(limit.Set(static_cast<rlim_t>(lowest_free)));
  client.connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"),
                               static_cast<unsigned short>(server.port())));
  const std::string request = Get("/healthz", "Connection: close\r\n");
  boost::asio::write(client, boost::asio::buffer(request));
  // While the limit holds, accepting fails: the connection waits in the
  // listener's queue and nothing answers (retries come every few
  // milliseconds, so 300 ms see several of them fail).
  EXPECT_EQ(ReadAnswerWithin(client, 300ms), "");
  EXPECT_EQ(AcceptQueueLength(tcp_table, server.port()), 1);
  limit.Restore();

  EXPECT_NE(ReadAnswerWithin(client, 10s).find("200 OK"), std::string::npos);
  EXPECT_EQ(RawClient(server.port()).Exchange(Get("/healthz")).body(), "ok");
}

// A server in a child process of its own, under a descriptor limit of its
// own: the connections held against it then take none of the server's
// descriptors on the client's side. Stops when the object goes.
class ServerInChildProcess {
 public:
  // The server may open `spare` descriptors beyond those it has once it
  // listens.
  ServerInChildProcess(Handler handler, ServerOptions options, int spare) {
    int port_pipe[2];
    int stop_pipe[2];
    if (::pipe(port_pipe) != 0 || ::pipe(stop_pipe) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(port_pipe[0]);
      ::close(stop_pipe[1]);
      RunInChild(std::move(handler), std::move(options), spare, port_pipe[1], stop_pipe[0]);
    }
    ::close(port_pipe[1]);
    ::close(stop_pipe[0]);
    stop_ = stop_pipe[1];
    if (pid_ > 0 && ::read(port_pipe[0], &port_, sizeof port_) != sizeof port_) port_ = 0;
    ::close(port_pipe[0]);
  }
  ~ServerInChildProcess() {
    if (stop_ >= 0) ::close(stop_);  // the child's read ends: it stops
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  int port() const { return port_; }

 private:
  [[noreturn]] static void RunInChild(Handler handler, ServerOptions options, int spare,
                                      int port_out, int stop_in) {
    {
      RunningServer server(std::move(handler), std::move(options));
      const int lowest_free = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      ::close(lowest_free);
      rlimit limit{};
      ::getrlimit(RLIMIT_NOFILE, &limit);
      limit.rlim_cur = static_cast<rlim_t>(lowest_free + spare);
      ::setrlimit(RLIMIT_NOFILE, &limit);
      const int port = server.port();
      if (::write(port_out, &port, sizeof port) != sizeof port) ::_exit(1);
      char byte = 0;
      while (::read(stop_in, &byte, 1) > 0) {
      }
      (void)server.Shutdown(1s);
    }
    ::_exit(0);
  }

  pid_t pid_ = -1;
  int stop_ = -1;
  int port_ = 0;
};

// One client opens far more silent connections than the server has
// descriptors for. The server closes the oldest that never sent a request to
// make room, so a health check queued behind them is answered, and a
// kept-alive connection older than all of them is kept.
TEST(CapacityTest, SilentConnectionsHoldingEveryDescriptorMakeRoomForAHealthCheck) {
  constexpr int kServerDescriptors = 48;
  constexpr int kSilent = 300;
  // Neither the head limit nor the idle limit may close anything here.
  ServerInChildProcess server(FastRoute(), {.request_head_timeout = 10min, .idle_timeout = 10min},
                              kServerDescriptors);
  ASSERT_GT(server.port(), 0);
  boost::asio::io_context io;
  const tcp::endpoint endpoint(boost::asio::ip::make_address("127.0.0.1"),
                               static_cast<unsigned short>(server.port()));
  tcp::socket kept_alive(io);
  kept_alive.connect(endpoint);
  const std::string request = Get("/healthz");
  boost::asio::write(kept_alive, boost::asio::buffer(request));
  ASSERT_NE(ReadAnswerWithin(kept_alive, 5s).find("200 OK"), std::string::npos);

  std::vector<tcp::socket> silent;
  for (int i = 0; i < kSilent; ++i) {
    silent.emplace_back(io);
    silent.back().connect(endpoint);  // queued by the kernel once the server is full
  }
  std::this_thread::sleep_for(200ms);

  tcp::socket health_check(io);
  health_check.connect(endpoint);
  boost::asio::write(health_check, boost::asio::buffer(request));
  EXPECT_NE(ReadAnswerWithin(health_check, 5s).find("200 OK"), std::string::npos);
  boost::asio::write(kept_alive, boost::asio::buffer(request));
  EXPECT_NE(ReadAnswerWithin(kept_alive, 5s).find("200 OK"), std::string::npos);
}

}  // namespace
}  // namespace fathomly::http
