#pragma once
// A small HTTP/2 client for tests, over libnghttp2's client session: it
// sends several GETs at once as streams of one TLS connection and records
// what came back, stream by stream and frame by frame. Bounded in time and
// in what it takes in, so that a hostile server cannot hold a test.

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace fathomly::testing {

// One request stream and its answer.
struct H2Exchange {
  std::string path;
  int status = 0;  // the final status; 0 without one
  std::string body;
  bool ended = false;            // the answer ended with END_STREAM
  bool reset = false;            // the stream was reset (by the server, or for an error)
  std::uint32_t reset_code = 0;  // the error code it closed with
  std::chrono::steady_clock::duration took{};  // from sending the requests to its close
};

// What the connection carried from the server.
struct H2Received {
  std::array<long, 10> frames{};  // frames by type (DATA 0 ... CONTINUATION 9), as they began
  long long wire_bytes = 0;       // bytes read, TLS records' contents
  long long header_bytes = 0;     // decoded header names and values
  bool goaway = false;
  std::int32_t goaway_last_stream = 0;
  bool closed_by_server = false;  // the server ended the connection
  bool hit_limit = false;         // reading stopped at one of H2Limits
  std::string session_error;      // what made nghttp2 give up, if it did
};

struct H2Limits {
  std::chrono::milliseconds timeout{5000};
  long long max_wire_bytes = 256LL << 20;
  long long max_header_bytes = 256LL << 20;
  long max_frames = 2'000'000;
  // Go on reading after every stream has closed, until a limit or the end
  // of the connection: to see what a server keeps sending.
  bool read_until_limit = false;
};

using H2Headers = std::vector<std::pair<std::string, std::string>>;

class H2Client {
 public:
  // Connects to 127.0.0.1:port over TLS, trusting only ca_file and checking
  // the certificate's name, offering the ALPN protocols given. Throws
  // std::runtime_error when the connection or the handshake fails.
  H2Client(int port, const std::filesystem::path& ca_file,
           std::vector<std::string> alpn = {"h2", "http/1.1"});
  ~H2Client();
  H2Client(const H2Client&) = delete;
  H2Client& operator=(const H2Client&) = delete;

  // The protocol the server chose in the handshake; "" for none.
  const std::string& protocol() const;

  // Sends a GET for each path at once, each on a stream of its own, with the
  // headers given (besides the pseudo-headers), and reads until every stream
  // has closed or a limit is reached. Call again to reuse the connection.
  // Needs protocol() == "h2".
  std::vector<H2Exchange> Get(const std::vector<std::string>& paths, const H2Headers& headers = {},
                              const H2Limits& limits = {});

  // Everything received so far on the connection.
  const H2Received& received() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace fathomly::testing
