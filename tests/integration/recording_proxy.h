#pragma once
// A loopback TCP proxy for tests: forwards every connection to a target port
// unchanged and keeps the head of the first request and the first answer of
// each connection, so that a test can see what a real client asked for and
// what it was served (Prometheus, for one, does not show the Content-Type it
// received).

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fathomly::testing {

class RecordingProxy {
 public:
  // Listens on 127.0.0.1 at a port of the system's choice.
  explicit RecordingProxy(int target_port);
  ~RecordingProxy();  // closes every connection and waits for its threads
  RecordingProxy(const RecordingProxy&) = delete;
  RecordingProxy& operator=(const RecordingProxy&) = delete;

  int port() const { return port_; }

  // One exchange as it went through: the heads (start line and header
  // fields) of the first request and of the first answer on a connection.
  struct Exchange {
    std::string request_head;
    std::string response_head;
  };
  // The exchanges whose answer head has arrived, oldest first.
  std::vector<Exchange> Exchanges() const;

 private:
  void AcceptLoop();
  void Relay(int client);
  // Copies from one socket to the other until either side ends; the head of
  // what passed first (up to the blank line) is handed to on_head.
  void Pump(int from, int to, const std::function<void(std::string)>& on_head);

  const int target_port_;
  int listener_ = -1;
  int port_ = 0;

  mutable std::mutex mutex_;
  std::vector<int> sockets_;          // guarded by mutex_: every open connection end
  std::vector<std::thread> threads_;  // guarded by mutex_
  std::vector<Exchange> exchanges_;   // guarded by mutex_
  bool stopping_ = false;             // guarded by mutex_
  std::thread acceptor_;
};

// The value of a header field in a message head (name compared in any
// letter case), or "" when it has none.
std::string HeaderOf(const std::string& head, const std::string& name);

}  // namespace fathomly::testing
