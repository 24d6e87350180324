#pragma once
// What the mock answers and what it has seen: per-report behaviour that tests
// set through the control endpoint, and counters that let a test prove
// connection reuse.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace fathomly::mock {

// How one report answers. Unset parts keep the normal answer.
struct Behaviour {
  std::optional<unsigned> status;                  // answer with this status code
  std::optional<std::string> body;                 // answer with this body
  std::chrono::milliseconds delay{0};              // wait before the status line
  bool cut_short = false;                          // send half the body, then close
  std::optional<std::chrono::milliseconds> stall;  // send half the body, then wait this long
};

// The answer a request gets.
struct Reply {
  unsigned status = 200;
  std::string body;
  std::chrono::milliseconds delay{0};
  bool cut_short = false;
  std::optional<std::chrono::milliseconds> stall;
};

class MockState {
 public:
  MockState(std::string api_key, std::size_t list_rows);

  // Answers one request (target is path plus query) that carried the given
  // X-Api-Key header (nullopt: none).
  Reply Handle(std::string_view method, std::string_view target,
               const std::optional<std::string>& api_key, std::string_view request_body);

  void CountConnection() { ++connections_; }
  void CountHandshake(bool resumed) {
    ++handshakes_;
    if (resumed) ++resumed_handshakes_;
  }

 private:
  Reply Report(std::string_view report, std::string_view path, std::string_view query,
               const std::optional<std::string>& api_key);
  Reply Configure(std::string_view request_body);
  Reply Stats();
  void Reset();

  const std::string api_key_;
  const std::size_t list_rows_;
  std::atomic<long> connections_{0};
  std::atomic<long> handshakes_{0};
  std::atomic<long> resumed_handshakes_{0};

  std::mutex mutex_;
  std::map<std::string, Behaviour, std::less<>> behaviours_;  // guarded by mutex_
  std::map<std::string, long, std::less<>> report_requests_;  // guarded by mutex_
  struct Seen {
    std::string path;
    std::string query;
    bool api_key_sent;
  };
  std::deque<Seen> recent_;  // guarded by mutex_; the latest 100 report requests
  long requests_ = 0;        // guarded by mutex_
};

}  // namespace fathomly::mock
