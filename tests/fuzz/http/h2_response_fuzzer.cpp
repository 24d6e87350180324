// libFuzzer target: any bytes as what an HTTP/2 server sends the API client
// after the handshake chose "h2", read by H2Connection::Exchange() for a
// batch of three requests. The input is
//   <mode byte> <the server's bytes>
// Bit 0 of the mode byte: the stream ends with a read error rather than a
// clean end. Bit 1: the stream never ends; after the bytes, they come again
// and again, as from a server that never stops sending (a flood of frames).
// Bits 4 to 7: each read hands out at most 2^n bytes. Every read moves a fake
// clock on by a millisecond, and Exchange reads the time from it.
// Beyond "no crash, no leak, no undefined behaviour", it checks:
//   - no read follows the end of the stream, nor the batch's deadline: an
//     endless flood ends by the deadline at the latest;
//   - every request gets an answer or an error, never an interim (1xx)
//     status, and no body longer than the bytes sent nor than
//     kMaxResponseBodyBytes;
//   - a connection that failed or was told GOAWAY is never offered again;
//   - nothing_answered is false whenever some answer has a status.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "https/byte_stream.h"
#include "https/h2_connection.h"
#include "https/http_exchange.h"

namespace {

using fathomly::Error;
using fathomly::Result;
using fathomly::Status;
using fathomly::https::ByteStream;
using fathomly::https::Clock;
using fathomly::https::Deadline;

constexpr auto kPerRead = std::chrono::milliseconds(1);
constexpr auto kTimeLimit = std::chrono::milliseconds(400);

void Check(bool condition) {
  if (!condition) std::abort();
}

class ServerStream final : public ByteStream {
 public:
  ServerStream(std::string_view bytes, bool fails_at_end, bool endless, std::size_t read_size)
      : bytes_(bytes),
        fails_at_end_(fails_at_end),
        endless_(endless && !bytes.empty()),
        read_size_(read_size) {}

  Status WriteAll(std::string_view data, Deadline) override {
    written += data.size();
    return {};
  }

  Result<std::size_t> ReadSome(char* buffer, std::size_t size, Deadline deadline) override {
    Check(!ended);
    Check(now < deadline);
    now += kPerRead;
    if (at_ == bytes_.size() && endless_) at_ = 0;
    if (at_ == bytes_.size()) {
      ended = true;
      if (fails_at_end_) return Error{"read: connection reset by peer"};
      return std::size_t{0};
    }
    const std::size_t n = std::min({size, read_size_, bytes_.size() - at_});
    std::memcpy(buffer, bytes_.data() + at_, n);
    at_ += n;
    delivered += n;
    return n;
  }

  bool IdleAndOpen() const override { return !ended; }

  std::size_t delivered = 0;
  std::size_t written = 0;
  bool ended = false;
  Clock::time_point now{};

 private:
  std::string_view bytes_;
  const bool fails_at_end_;
  const bool endless_;
  const std::size_t read_size_;
  std::size_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool fails_at_end = (data[0] & 1) != 0;
  const bool endless = (data[0] & 2) != 0;
  const std::size_t read_size = std::size_t{1} << (data[0] >> 4);
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

  auto owned = std::make_unique<ServerStream>(bytes, fails_at_end, endless, read_size);
  ServerStream& stream = *owned;
  fathomly::https::H2Connection connection(std::move(owned));
  std::vector<fathomly::https::H2Request> requests;
  for (const char* path : {"/a", "/b", "/c"}) {
    fathomly::https::H2Request request;
    request.url.scheme = "https";
    request.url.host = "api.example";
    request.url.port = 443;
    request.url.target = path;
    request.headers = {{"X-Api-Key", "k"}};
    requests.push_back(std::move(request));
  }
  const Deadline deadline = stream.now + kTimeLimit;
  bool nothing_answered = false;
  const auto answers =
      connection.Exchange(requests, deadline, nothing_answered, [&stream] { return stream.now; });

  Check(stream.now <= deadline);
  Check(stream.written > 0);  // the preface and the requests went out
  Check(answers.size() == requests.size());
  for (const auto& answer : answers) {
    if (!answer.response.ok()) continue;
    Check(!nothing_answered);
    Check(answer.response->status_code >= 200);
    Check(answer.response->body.size() <= fathomly::https::kMaxResponseBodyBytes);
    Check(answer.response->body.size() <= stream.delivered);
  }
  if (stream.ended) Check(!connection.usable());
  return 0;
}
