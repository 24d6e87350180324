#pragma once
// A hostile HTTP/2 server for the tests of the API client: TLS on
// 127.0.0.1 (a port the system picks) with a certificate of the test CA
// (mock_api/test_ca.h), ALPN "h2" only. Once a request comes, it answers in
// one of the ways a server can wear a client down: floods of control
// frames, a header block without end, a header block that decodes to far
// more than it weighs, or a connection or stream ended midway.
//
// The floods and the broken header blocks are frames written by hand (the
// nine-byte frame header of RFC 9113, section 4.1, and HPACK's plainest
// representations); the well-formed answers come from libnghttp2. Every
// connection runs on a thread of its own and ends when its client goes or
// the peer is destroyed.

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace fathomly::testing {

enum class HostileH2Mode {
  // SETTINGS frames, each asking for an acknowledgement, without end.
  kSettingsFlood,
  // PING frames without end.
  kPingFlood,
  // RST_STREAM (INTERNAL_ERROR) of every request's stream, again and again.
  kRstStreamFlood,
  // WINDOW_UPDATE frames of one byte, for the connection and for the
  // request's stream by turns, without end.
  kWindowUpdateFlood,
  // The answer's HEADERS frame without END_HEADERS, then CONTINUATION
  // frames without END_HEADERS, each with one more header, without end.
  kEndlessContinuation,
  // The answer's header block: a 4,000-byte header added to the HPACK
  // dynamic table, then referred to a million times, one byte each: about
  // 1 MB on the wire (HEADERS and CONTINUATION frames) that decodes to
  // about 4 GB of headers. The block ends (END_HEADERS, END_STREAM).
  kHpackBomb,
  // On the first connection: answers the first answered_before_goaway
  // streams, then sends GOAWAY (NO_ERROR, last stream: the last one
  // answered), never answers the others and closes the connection once the
  // answers are out. Later connections are answered in full.
  kGoawayMidway,
  // Answers every stream, but each one whose path holds reset_path_part
  // (the connection's first stream alone when it is empty) gets its HEADERS
  // (with the whole body's content-length) and half its body, then
  // RST_STREAM (INTERNAL_ERROR).
  kResetMidAnswer,
};

struct HostileH2Options {
  int answered_before_goaway = 4;
  std::string reset_path_part;
  // The body of a well-formed answer (status 200, application/json) to a
  // request for path (":path", query and all). By default the mock API's
  // answer to a report's path, "/profiles/<profile>/analytics/<report>" (its
  // 100 list rows, the blocked domains for "status=blocked"), and
  // {"data":[]} to any other path.
  std::function<std::string(const std::string& path)> body;
};

class HostileH2Peer {
 public:
  // Listens at once; throws std::runtime_error when it cannot.
  explicit HostileH2Peer(HostileH2Mode mode, HostileH2Options options = {});
  ~HostileH2Peer();
  HostileH2Peer(const HostileH2Peer&) = delete;
  HostileH2Peer& operator=(const HostileH2Peer&) = delete;

  int port() const;
  std::string url() const;  // "https://127.0.0.1:PORT"
  // The PEM file of the CA that issued the peer's certificate.
  const std::filesystem::path& ca_file() const;

  // What the peer has done so far, over all its connections.
  struct Counts {
    std::atomic<long> connections{0};       // handshakes that chose h2
    std::atomic<long> requests{0};          // request streams received
    std::atomic<long> frames_sent{0};       // frames written by hand
    std::atomic<long long> bytes_sent{0};   // every byte written, TLS records' contents
    std::atomic<long> streams_answered{0};  // well-formed answers sent in full
    std::atomic<long> streams_reset{0};     // RST_STREAM frames of kResetMidAnswer
    std::atomic<long> goaways_sent{0};
  };
  const Counts& counts() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace fathomly::testing
