// libFuzzer target: any bytes as what a server answers to the API client's
// request, read by Exchange() the way it reads a socket. The input is
//   <mode byte> <piece> NUL <piece> NUL ...
// each piece arriving in reads of its own (empty pieces are skipped), then
// the end of the stream: a clean end when bit 0 of the mode byte is clear, a
// read error when it is set. With bit 1 set, the stream never ends instead:
// after the pieces, the input's bytes come again and again, each read filled
// to the brim, as from a server that never stops sending. Every read moves a
// fake clock on by a millisecond, and Exchange reads the time from it.
// Beyond "no crash, no leak, no undefined behaviour", it checks:
//   - a connection is reused only after a complete answer: never after an
//     error, a body that broke off, or once the peer closed or failed;
//   - no read follows the end of the stream, nor Exchange's return, nor the
//     call's deadline: an endless answer ends by its deadline at the latest;
//   - nothing_received says exactly whether any byte came back;
//   - the answer is never an interim (1xx) one, and its body is never
//     longer than the input nor than kMaxResponseBodyBytes;
//   - the answer (status, body, whether it is whole) is the same when all
//     the bytes arrive in one read.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "https/byte_stream.h"
#include "https/http_exchange.h"

namespace {

using fathomly::Error;
using fathomly::Result;
using fathomly::Status;
using fathomly::https::ByteStream;
using fathomly::https::Clock;
using fathomly::https::Deadline;
using fathomly::https::ExchangeOutcome;
using fathomly::https::HTTPResponse;
using fathomly::https::kMaxResponseBodyBytes;

constexpr char kCut = '\0';
constexpr auto kPerRead = std::chrono::milliseconds(1);
// Long enough for an endless answer to pass the body limit (each read is up
// to 16 KiB), short enough to keep a run quick.
constexpr auto kTimeLimit = std::chrono::milliseconds(400);

void Check(bool condition) {
  if (!condition) std::abort();
}

// Hands out the answer one piece per read, then its end, or the answer's
// bytes over and over; records what it handed out, keeps the fake time, and
// traps a read it should never get.
class PiecesStream final : public ByteStream {
 public:
  PiecesStream(std::string_view answer, bool fails_at_end, bool endless)
      : rest_(answer), fails_at_end_(fails_at_end) {
    if (endless) {
      repeated_ = answer;
      std::erase(repeated_, kCut);
    }
  }

  Status WriteAll(std::string_view, Deadline) override { return {}; }

  Result<std::size_t> ReadSome(char* buffer, std::size_t size, Deadline deadline) override {
    Check(!ended && !returned);
    Check(now < deadline);
    now += kPerRead;
    while (!rest_.empty() && rest_.front() == kCut) rest_.remove_prefix(1);
    if (rest_.empty() && !repeated_.empty()) return Again(buffer, size);
    if (rest_.empty()) {
      ended = true;
      if (fails_at_end_) return Error{"read: connection reset by peer"};
      return std::size_t{0};
    }
    const std::size_t n = std::min({size, rest_.find(kCut), rest_.size()});
    std::memcpy(buffer, rest_.data(), n);
    rest_.remove_prefix(n);
    delivered += n;
    return n;
  }

  bool IdleAndOpen() const override { return !ended; }

  std::size_t delivered = 0;
  bool ended = false;     // the end of the stream (or its error) was handed out
  bool returned = false;  // Exchange has returned
  Clock::time_point now{};

 private:
  // Fills the whole buffer with the answer's bytes, from where the last
  // such read stopped.
  std::size_t Again(char* buffer, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
      buffer[i] = repeated_[at_];
      at_ = (at_ + 1) % repeated_.size();
    }
    delivered += size;
    return size;
  }

  std::string_view rest_;
  const bool fails_at_end_;
  std::string repeated_;  // empty: the stream ends after the pieces
  std::size_t at_ = 0;
};

struct Exchanged {
  Result<HTTPResponse> response;
  ExchangeOutcome outcome;
};

// One exchange over the answer, with the invariants that hold for any bytes.
Exchanged ExchangeAndCheck(std::string_view answer, bool fails_at_end, bool endless) {
  PiecesStream stream(answer, fails_at_end, endless);
  // A finite answer is never cut off: its reads are the same however many.
  const Deadline deadline = stream.now + (endless ? kTimeLimit : std::chrono::hours(1));
  ExchangeOutcome outcome;
  Result<HTTPResponse> response = Exchange(stream, "GET / HTTP/1.1\r\n\r\n", deadline, outcome,
                                           [&stream] { return stream.now; });
  stream.returned = true;

  Check(stream.now <= deadline);
  Check(outcome.nothing_received == (stream.delivered == 0));
  if (!response.ok()) {
    Check(!outcome.reusable);
    return {std::move(response), outcome};
  }
  Check(response->status_code / 100 != 1);
  Check(response->body.size() <= kMaxResponseBodyBytes);
  Check(response->body.size() <= (endless ? stream.delivered : answer.size()));
  if (outcome.reusable) Check(response->body_read.ok() && !stream.ended);
  return {std::move(response), outcome};
}

// The same answer, whatever the reads it arrived in.
bool SameAnswer(const Result<HTTPResponse>& a, const Result<HTTPResponse>& b) {
  if (a.ok() != b.ok()) return false;
  if (!a.ok()) return true;
  return a->status_code == b->status_code && a->body == b->body &&
         a->body_read.ok() == b->body_read.ok();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool fails_at_end = (data[0] & 1) != 0;
  const bool endless = (data[0] & 2) != 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const Exchanged in_pieces = ExchangeAndCheck(input, fails_at_end, endless);
  // How an endless answer is cut off depends on the reads it came in.
  if (endless) return 0;

  std::string whole(input);
  std::erase(whole, kCut);
  const Exchanged at_once = ExchangeAndCheck(whole, fails_at_end, false);
  Check(SameAnswer(in_pieces.response, at_once.response));
  return 0;
}
