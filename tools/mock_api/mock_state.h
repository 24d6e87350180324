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
#include <set>
#include <string>
#include <string_view>

#include "generated_body.h"

namespace fathomly::mock {

// Ways of sending an answer that a server should never use: without end,
// very large, or very slowly. Each one goes on only while the client reads.
struct Misbehaviour {
  bool endless_interim = false;  // "HTTP/1.1 100 Continue" answers, never a final one
  bool endless_body = false;     // a chunked body that never ends
  // With endless_body: one byte a chunk, each after this many bytes of chunk
  // extension, so that bytes never stop coming while the body grows slowly.
  std::size_t chunk_padding = 0;
  std::optional<std::size_t> body_bytes;      // a valid JSON body of this many bytes, made as sent
  GeneratedRows rows;                         // the rows of a generated body
  std::chrono::milliseconds trickle{0};       // every byte of the answer alone, this long apart
  std::chrono::milliseconds trickle_body{0};  // the same for the body only

  // Whether the body is generated as it is sent (generated_body.h).
  bool generated() const { return body_bytes || rows.max_rows; }
  bool any() const {
    return endless_interim || endless_body || generated() || trickle.count() > 0 ||
           trickle_body.count() > 0;
  }
};

// How one report answers. Unset parts keep the normal answer.
struct Behaviour {
  std::optional<unsigned> status;                  // answer with this status code
  std::optional<std::string> body;                 // answer with this body
  std::chrono::milliseconds delay{0};              // wait before the status line
  bool cut_short = false;                          // send half the body, then close
  std::optional<std::chrono::milliseconds> stall;  // send half the body, then wait this long
  bool echo_request = false;  // the body is the request's head, X-API-Key and all
  bool never_answer = false;  // no answer at all; the request waits until its client goes
  Misbehaviour misbehaviour;
};

// The answer a request gets.
struct Reply {
  unsigned status = 200;
  std::string body;
  std::chrono::milliseconds delay{0};
  bool cut_short = false;
  std::optional<std::chrono::milliseconds> stall;
  bool echo_request = false;
  bool never_answer = false;
  std::string report;  // the report asked for; empty for the control endpoints
  Misbehaviour misbehaviour;
};

// The profiles the accepted key can see; none: every profile.
using KnownProfiles = std::optional<std::set<std::string, std::less<>>>;

class MockState {
 public:
  MockState(std::string api_key, std::size_t list_rows, KnownProfiles profiles = std::nullopt);

  // Answers one request (target is path plus query) that carried the given
  // X-API-Key header (nullopt: none).
  Reply Handle(std::string_view method, std::string_view target,
               const std::optional<std::string>& api_key, std::string_view request_body);

  // A connection accepted on either port; tls: on the HTTPS port.
  void CountConnection(bool tls) {
    ++connections_;
    if (tls) ++https_connections_;
  }
  // An HTTPS connection whose client chose HTTP/2.
  void CountH2Connection() { ++h2_connections_; }
  // A request read over HTTP/1.1 (either port), or one HTTP/2 request
  // stream; control requests count too.
  void CountHTTP1Request() { ++http1_requests_; }
  void CountH2Stream() { ++h2_streams_; }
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
  const KnownProfiles profiles_;
  std::atomic<long> connections_{0};
  std::atomic<long> https_connections_{0};
  std::atomic<long> h2_connections_{0};
  std::atomic<long> http1_requests_{0};
  std::atomic<long> h2_streams_{0};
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
