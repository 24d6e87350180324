// The calls of a batch against a threaded server on loopback: they are all
// in flight at once, no more connections than the bound are ever open, the
// answers come back in the order of the requests, and the batch's deadline
// ends a call that never answers without costing the others.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "https/pooled_http_client.h"

namespace fathomly::https {
namespace {

using std::chrono::milliseconds;

// Serves each connection on a thread of its own. Every request is held until
// `gather` requests wait at once (or a second passes), then answered with its
// own path as the body; a request for "/never" is never answered.
class GatheringServer {
 public:
  // The zeroed address leaves the port at 0, so the kernel picks a free one and test programs
  // running side by side don't collide. The socket is listening before the constructor returns, so
  // a client may connect at once, even if the acceptor's thread has not run yet.
  explicit GatheringServer(int gather) : gather_(gather) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // `getsockname` writes the port the kernel chose back into `address`, in network byte order,
    // which is why it must follow `bind` and go through `ntohs`.
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_, 64) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ADD_FAILURE() << "cannot listen on loopback";
    }
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { Accept(); });
  }
  // The order matters: once the acceptor is joined nobody adds to `connections_`, so the loop sees
  // every thread, and the listener is closed only when nothing polls it any more. Idle connection
  // threads notice `stop_` within a poll of 20 ms; one held in `Gather` may take up to its second.
  ~GatheringServer() {
    stop_ = true;
    acceptor_.join();
    for (std::thread& thread : connections_) thread.join();
    ::close(listener_);
  }

  std::string URL(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  int connections() const { return accepted_; }
  int most_open_at_once() const { return most_open_; }
  int most_waiting_at_once() const { return most_waiting_; }

 private:
  void Accept() {
    while (!stop_) {
      pollfd waiting{listener_, POLLIN, 0};
      // The short timeout brings the loop back to `stop_`; a plain blocking `accept` would keep
      // the destructor waiting when no further client connects.
      if (::poll(&waiting, 1, 20) <= 0) continue;
      const int connection = ::accept(listener_, nullptr, nullptr);
      if (connection < 0) continue;
      ++accepted_;
      const int open = ++open_;
      // Load, compare and store are not one atomic step, but only the acceptor's thread writes
      // `most_open_`, so no higher value can be lost.
      most_open_ = std::max(most_open_.load(), open);
      // `connection` is captured by value because the loop's variable is gone before the thread
      // ends. The thread owns the descriptor and closes it whichever way `Serve` returns.
      connections_.emplace_back([this, connection] {
        Serve(connection);
        ::close(connection);
        --open_;
      });
    }
  }

  // Answers requests on one connection until the client closes it, an error occurs or the server
  // stops. Only the header is parsed, so a request with a body would leave that body in front of
  // the next request.
  void Serve(int connection) {
    std::string received;
    char buffer[4096];
    while (!stop_) {
      pollfd waiting{connection, POLLIN, 0};
      if (::poll(&waiting, 1, 20) < 0) return;
      if (waiting.revents == 0) continue;
      const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
      if (got <= 0) return;
      received.append(buffer, static_cast<std::size_t>(got));
      const std::size_t end = received.find("\r\n\r\n");
      // A header may arrive in pieces; what came so far stays in `received` until the empty line
      // is there.
      if (end == std::string::npos) continue;
      // In "GET /1 HTTP/1.1" the first space is at 3, so the path starts at 4 and runs to the
      // space at 6: two characters, "/1".
      const std::size_t path_start = received.find(' ') + 1;
      const std::string path =
          received.substr(path_start, received.find(' ', path_start) - path_start);
      received.erase(0, end + 4);
      // The connection stays open and silent until the server stops, so the client sees neither an
      // answer nor a close. This request skips `Gather` and must not be counted in a test's
      // `gather`.
      if (path == "/never") {
        while (!stop_) std::this_thread::sleep_for(milliseconds(10));
        return;
      }
      Gather();
      // The exact length lets the client find the end of the body without a close, so the
      // connection can carry another request.
      const std::string answer =
          "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(path.size()) + "\r\n\r\n" + path;
      // Without `MSG_NOSIGNAL`, sending to a client that has already hung up could raise SIGPIPE
      // and kill the whole test program.
      if (::send(connection, answer.data(), answer.size(), MSG_NOSIGNAL) < 0) return;
    }
  }

  // `waiting_` counts the arrivals of a round and is not lowered as threads leave, since those
  // still waking need the condition to hold. With `gather_` at 9, the ninth arrival wakes the
  // other eight, `released_` climbs to 9, and the last to leave zeroes both for the next round.
  void Gather() {
    std::unique_lock lock(mutex_);
    ++waiting_;
    most_waiting_ = std::max(most_waiting_.load(), waiting_);
    if (waiting_ >= gather_) gathered_.notify_all();
    // The result is ignored on purpose: after a second the request is answered anyway, so a client
    // that sends too few at once fails an expectation instead of hanging.
    gathered_.wait_for(lock, std::chrono::seconds(1), [this] { return waiting_ >= gather_; });
    released_++;
    if (released_ == waiting_) waiting_ = released_ = 0;
  }

  const int gather_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::atomic<int> open_{0};
  std::atomic<int> most_open_{0};
  std::atomic<int> most_waiting_{0};
  std::mutex mutex_;
  std::condition_variable gathered_;
  int waiting_ = 0;   // guarded by mutex_
  int released_ = 0;  // guarded by mutex_
  std::thread acceptor_;
  std::vector<std::thread> connections_;  // only the acceptor's thread changes it
};

// Keeps the order of `paths`, which the tests rely on when they compare answers by index.
std::vector<HTTPRequest> RequestsFor(const GatheringServer& server,
                                     const std::vector<std::string>& paths) {
  std::vector<HTTPRequest> requests;
  for (const std::string& path : paths) requests.push_back({server.URL(path), {}});
  return requests;
}

// The paths differ, and the server echoes them, so a swapped answer shows up in its body.
const std::vector<std::string> kNinePaths = {"/1", "/2", "/3", "/4", "/5", "/6", "/7", "/8", "/9"};

TEST(Batch, NineCallsAreInFlightAtOnceAndAnswerInTheirOrder) {
  GatheringServer server(9);
  PooledHTTPClient client(HTTPClientOptions{});
  for (int scrape = 0; scrape < 3; ++scrape) {
    const std::vector<BatchAnswer> answers =
        client.DoAll(RequestsFor(server, kNinePaths), std::nullopt);
    ASSERT_EQ(answers.size(), kNinePaths.size());
    for (std::size_t i = 0; i < answers.size(); ++i) {
      ASSERT_TRUE(answers[i].response.ok()) << answers[i].response.error().message;
      EXPECT_EQ(answers[i].response->body, kNinePaths[i]);
      EXPECT_FALSE(answers[i].out_of_time);
    }
  }
  EXPECT_EQ(server.most_waiting_at_once(), 9);
  // The later batches reuse the first one's connections.
  EXPECT_EQ(server.connections(), 9);
}

TEST(Batch, NoMoreConnectionsThanTheBoundAreOpen) {
  GatheringServer server(3);
  HTTPClientOptions options;
  // Equal to the server's `gather`, so each group of three can fill up and the eighteen calls
  // don't have to sit out the one-second wait.
  options.max_connections = 3;
  PooledHTTPClient client(options);
  // Two batches at once, eighteen calls over three connections.
  std::vector<BatchAnswer> first;
  std::thread other([&] { first = client.DoAll(RequestsFor(server, kNinePaths), std::nullopt); });
  std::vector<BatchAnswer> second = client.DoAll(RequestsFor(server, kNinePaths), std::nullopt);
  other.join();
  for (const auto* answers : {&first, &second}) {
    ASSERT_EQ(answers->size(), kNinePaths.size());
    for (std::size_t i = 0; i < answers->size(); ++i) {
      ASSERT_TRUE((*answers)[i].response.ok()) << (*answers)[i].response.error().message;
      EXPECT_EQ((*answers)[i].response->body, kNinePaths[i]);
    }
  }
  // Equality also shows that the bound is reached, not merely respected.
  EXPECT_EQ(server.most_open_at_once(), 3);
  EXPECT_EQ(server.connections(), 3);
}

TEST(Batch, TheBatchDeadlineEndsACallThatNeverAnswersAndKeepsTheOthers) {
  // Two, not three: "/never" does not gather, so "/1" and "/3" release each other. With three they
  // would be held for a second, past the 300 ms deadline.
  GatheringServer server(2);
  PooledHTTPClient client(HTTPClientOptions{});
  const auto start = Clock::now();
  const std::vector<BatchAnswer> answers =
      client.DoAll(RequestsFor(server, {"/1", "/never", "/3"}), start + milliseconds(300));
  ASSERT_EQ(answers.size(), 3u);
  ASSERT_TRUE(answers[0].response.ok());
  EXPECT_EQ(answers[0].response->body, "/1");
  ASSERT_TRUE(answers[2].response.ok());
  EXPECT_EQ(answers[2].response->body, "/3");
  EXPECT_FALSE(answers[0].out_of_time);
  EXPECT_FALSE(answers[1].response.ok());
  EXPECT_TRUE(answers[1].out_of_time);
  EXPECT_GE(answers[1].finished, start + milliseconds(300));
  EXPECT_LT(answers[0].finished, answers[1].finished);
}

TEST(Batch, ACallLimitShorterThanTheDeadlineIsNoLackOfTime) {
  GatheringServer server(1);
  HTTPClientOptions options;
  // The call's own 200 ms end it long before the batch's 30 seconds, so `out_of_time` must stay
  // false: it reports the batch's deadline only.
  options.timeout = milliseconds(200);
  PooledHTTPClient client(options);
  const std::vector<BatchAnswer> answers =
      client.DoAll(RequestsFor(server, {"/never"}), Clock::now() + std::chrono::seconds(30));
  ASSERT_EQ(answers.size(), 1u);
  ASSERT_FALSE(answers[0].response.ok());
  EXPECT_FALSE(answers[0].out_of_time);
  EXPECT_TRUE(answers[0].response.error().message.ends_with("read: timed out"))
      << answers[0].response.error().message;
}

TEST(Batch, ADeadlineAlreadyPastSendsNothing) {
  GatheringServer server(1);
  PooledHTTPClient client(HTTPClientOptions{});
  const std::vector<BatchAnswer> answers =
      client.DoAll(RequestsFor(server, {"/1", "/2"}), Clock::now() - milliseconds(1));
  for (const BatchAnswer& answer : answers) {
    EXPECT_FALSE(answer.response.ok());
    EXPECT_TRUE(answer.out_of_time);
  }
  // No connection was even opened, so the deadline is checked before connecting and not just
  // before sending.
  EXPECT_EQ(server.connections(), 0);
}

}  // namespace
}  // namespace fathomly::https
