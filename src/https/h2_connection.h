#pragma once
// One HTTP/2 connection to a server that chose "h2" by ALPN: the requests of
// a batch go as concurrent streams, and the connection is kept for the next
// batch. libnghttp2 does the framing, HPACK and flow control; this class
// feeds it bytes and bounds what a peer can make it do:
// - every stream ends by the batch's deadline, read before every read, however
//   the frames arrive; the streams still open then are reset, and the
//   connection kept;
// - a body over kMaxResponseBodyBytes, or a header list over 64 KiB (HPACK
//   decompression included), fails its own stream, which is reset;
// - more than kMaxControlFrames frames that carry no answer (SETTINGS, PING,
//   RST_STREAM, WINDOW_UPDATE, PRIORITY, unknown types) in one batch, a
//   header block continued more than 8 times, or queued acknowledgements past
//   nghttp2's bound, fail the connection;
// - GOAWAY or a reset stream fails the streams it names only; the connection
//   is not used again after GOAWAY or any error;
// - a write that fails (a server that closed its end after its last answers)
//   stops the writing, not the reading: what the server sent before is kept.

#include <nghttp2/nghttp2.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "https/byte_stream.h"
#include "https/http_client.h"
#include "https/url.h"

namespace fathomly::https {

// Frames without an answer's bytes accepted in one batch. A server sends a
// handful (its SETTINGS, an acknowledgement, a window update per stream, a
// PING now and then); thousands are a flood.
inline constexpr int kMaxControlFrames = 1000;

// A request of a batch: where it goes and what it carries.
struct H2Request {
  URL url;
  std::vector<std::pair<std::string, std::string>> headers;
};

// The answer of one request: as HTTPClient::Do gives it, and when its
// stream ended.
struct H2Answer {
  Result<HTTPResponse> response = Error{"not sent"};
  Clock::time_point finished{};
};

class H2Connection {
 public:
  // Takes a stream whose TLS handshake chose "h2" and sends the client's
  // preface and settings with the first batch.
  explicit H2Connection(std::unique_ptr<ByteStream> stream);
  ~H2Connection();
  H2Connection(const H2Connection&) = delete;
  H2Connection& operator=(const H2Connection&) = delete;

  // Sends the requests as streams and reads until every one ended, the
  // connection failed or the deadline passed; answers in the requests'
  // order (an error: no status and headers arrived). nothing_answered says
  // that no stream got a byte of an answer, so a batch on a connection the
  // server had already closed may go once more on a new one.
  std::vector<H2Answer> Exchange(const std::vector<H2Request>& requests, Deadline deadline,
                                 bool& nothing_answered, const TimeSource& now = Clock::now);

  // True while the connection may carry another batch: no GOAWAY, no error.
  bool usable() const { return usable_; }

  // One request's state, and one batch's, public for nghttp2's callbacks.
  struct Stream;
  struct Batch;

 private:
  // Hands every request to nghttp2 as a stream; one that cannot be sent
  // fails at once.
  void Submit(const std::vector<H2Request>& requests, std::vector<Stream>& streams, Batch& batch);
  // Writes and reads until every stream has ended or fail_open was called.
  void Drive(std::vector<Stream>& streams, Deadline deadline, const TimeSource& now,
             const std::function<void(const std::string&)>& fail_open);
  // Resets the streams still open at the deadline (they fail with
  // kReadTimedOut); the connection stays for the next batch.
  void CancelOpenStreams(std::vector<Stream>& streams);
  // Writes what nghttp2 has to send.
  Status SendPending(Deadline deadline);

  std::unique_ptr<ByteStream> stream_;
  nghttp2_session* session_ = nullptr;
  bool usable_ = true;
  bool started_ = false;
};

}  // namespace fathomly::https
