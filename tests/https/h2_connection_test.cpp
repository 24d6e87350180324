// An HTTP/2 connection against a server scripted frame by frame: answers in
// the order of the requests, what GOAWAY and a reset stream cost, and each
// flood and bomb a hostile server can send, bounded in time and memory.

#include "https/h2_connection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "https/http_exchange.h"
#include "scripted_stream.h"

namespace fathomly::https {
namespace {

using testing::EndlessStream;
using testing::ScriptedStream;

// ---- frames as a server sends them (RFC 9113, section 4.1) ----

enum FrameType : std::uint8_t {
  kData = 0,
  kHeaders = 1,
  kRstStream = 3,
  kSettings = 4,
  kPing = 6,
  kGoaway = 7,
  kWindowUpdate = 8,
  kContinuation = 9,
};
constexpr std::uint8_t kEndStream = 0x1;
constexpr std::uint8_t kEndHeaders = 0x4;
constexpr std::uint8_t kAck = 0x1;

std::string Be32(std::uint32_t value) {
  return {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
          static_cast<char>(value >> 8), static_cast<char>(value)};
}

std::string Frame(std::uint8_t type, std::uint8_t flags, std::uint32_t stream,
                  const std::string& payload = "") {
  const std::size_t n = payload.size();
  std::string frame{static_cast<char>(n >> 16), static_cast<char>(n >> 8), static_cast<char>(n),
                    static_cast<char>(type), static_cast<char>(flags)};
  return frame + Be32(stream) + payload;
}

// The server's settings and its acknowledgement of the client's.
std::string ServerPreface() { return Frame(kSettings, 0, 0) + Frame(kSettings, kAck, 0); }

// HPACK: ":status: 200" and ":status: 404" from the static table.
const std::string kStatus200 = "\x88";
const std::string kStatus404 = "\x8d";

std::string Answer(std::uint32_t stream, const std::string& body,
                   const std::string& status = kStatus200) {
  return Frame(kHeaders, kEndHeaders, stream, status) + Frame(kData, kEndStream, stream, body);
}

std::vector<H2Request> ThreeRequests() {
  std::vector<H2Request> requests;
  for (const char* path : {"/a", "/b", "/c"}) {
    H2Request request;
    request.url = URL{"https", "api.example", 443, path};
    request.headers = {{"X-Api-Key", "k"}};
    requests.push_back(std::move(request));
  }
  return requests;
}

struct Outcome {
  std::vector<H2Answer> answers;
  bool nothing_answered = false;
  bool usable = false;
};

Outcome ExchangeOver(std::unique_ptr<ByteStream> stream, const TimeSource& now = Clock::now,
                     Deadline deadline = Clock::now() + std::chrono::seconds(10)) {
  H2Connection connection(std::move(stream));
  Outcome outcome;
  outcome.answers = connection.Exchange(ThreeRequests(), deadline, outcome.nothing_answered, now);
  outcome.usable = connection.usable();
  return outcome;
}

Outcome ExchangeOver(const std::string& server_bytes) {
  return ExchangeOver(std::make_unique<ScriptedStream>(std::vector<std::string>{server_bytes}));
}

std::string ErrorOf(const H2Answer& answer) {
  if (!answer.response.ok()) return answer.response.error().message;
  if (!answer.response->body_read.ok()) return answer.response->body_read.error().message;
  return "";
}

TEST(H2Connection, AnswersComeInTheOrderOfTheRequestsWhateverTheirStreamsOrder) {
  auto stream = std::make_unique<ScriptedStream>(std::vector<std::string>{
      ServerPreface() + Answer(5, "c") + Answer(1, "a") + Answer(3, "gone", kStatus404)});
  const ScriptedStream& script = *stream;
  H2Connection connection(std::move(stream));
  bool nothing_answered = true;
  const std::vector<H2Answer> answers = connection.Exchange(
      ThreeRequests(), Clock::now() + std::chrono::seconds(10), nothing_answered);
  ASSERT_EQ(answers.size(), 3u);
  ASSERT_TRUE(answers[0].response.ok());
  EXPECT_EQ(answers[0].response->status_code, 200);
  EXPECT_EQ(answers[0].response->body, "a");
  ASSERT_TRUE(answers[1].response.ok());
  EXPECT_EQ(answers[1].response->status_code, 404);
  EXPECT_EQ(answers[1].response->body, "gone");
  EXPECT_EQ(answers[2].response->body, "c");
  EXPECT_FALSE(nothing_answered);
  EXPECT_TRUE(connection.usable());
  EXPECT_EQ(script.written.substr(0, 24), "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n");
  // The preface, the settings, the window update and the three requests
  // leave in one write: one TLS record, not six.
  EXPECT_EQ(script.writes_before_first_read, 1);
}

TEST(H2Connection, GoawayMidBatchFailsOnlyTheStreamsItRefuses) {
  const Outcome outcome = ExchangeOver(ServerPreface() + Answer(1, "a") +
                                       Frame(kGoaway, 0, 0, Be32(1) + Be32(0)) + Answer(3, "late"));
  ASSERT_TRUE(outcome.answers[0].response.ok());
  EXPECT_EQ(outcome.answers[0].response->body, "a");
  for (const H2Answer& refused : {outcome.answers[1], outcome.answers[2]}) {
    EXPECT_EQ(ErrorOf(refused), "http2: the connection ended (GOAWAY) before an answer arrived");
  }
  EXPECT_FALSE(outcome.usable);
}

TEST(H2Connection, AResetStreamFailsItsRequestAlone) {
  const Outcome outcome =
      ExchangeOver(ServerPreface() + Answer(1, "a") + Frame(kHeaders, kEndHeaders, 3, kStatus200) +
                   Frame(kData, 0, 3, "half") + Frame(kRstStream, 0, 3, Be32(2)) + Answer(5, "c"));
  EXPECT_EQ(ErrorOf(outcome.answers[0]), "");
  EXPECT_EQ(ErrorOf(outcome.answers[1]), "stream reset by the server: INTERNAL_ERROR");
  EXPECT_EQ(ErrorOf(outcome.answers[2]), "");
  EXPECT_TRUE(outcome.usable);
}

// A server that closes its end right after its last answers: the client's
// next write (here the acknowledgement of the server's settings) fails, but
// the answers that came before the close are read and kept.
TEST(H2Connection, AnswersSentBeforeTheServerClosedSurviveAFailedWrite) {
  auto stream = std::make_unique<ScriptedStream>(
      std::vector<std::string>{ServerPreface(), Answer(1, "a") + Answer(3, "b")},
      Error{"read: Connection reset by peer"});
  stream->write_error = Error{"write: Broken pipe"};
  stream->write_error_after_reads = 1;
  const Outcome outcome = ExchangeOver(std::move(stream));
  EXPECT_EQ(ErrorOf(outcome.answers[0]), "");
  EXPECT_EQ(outcome.answers[0].response->body, "a");
  EXPECT_EQ(ErrorOf(outcome.answers[1]), "");
  EXPECT_EQ(outcome.answers[1].response->body, "b");
  EXPECT_EQ(ErrorOf(outcome.answers[2]), "write: Broken pipe");
  EXPECT_FALSE(outcome.nothing_answered);
  EXPECT_FALSE(outcome.usable);
}

TEST(H2Connection, AConnectionClosedBeforeAnyAnswerSaysSo) {
  const Outcome outcome = ExchangeOver("");
  for (const H2Answer& answer : outcome.answers) {
    EXPECT_EQ(ErrorOf(answer), "connection closed before an answer arrived");
  }
  EXPECT_TRUE(outcome.nothing_answered);
  EXPECT_FALSE(outcome.usable);
}

TEST(H2Connection, ABodyOverTheLimitFailsItsStream) {
  std::string frames = ServerPreface() + Frame(kHeaders, kEndHeaders, 1, kStatus200);
  const std::string chunk(16384, 'x');
  for (std::size_t sent = 0; sent <= kMaxResponseBodyBytes; sent += chunk.size()) {
    frames += Frame(kData, 0, 1, chunk);
  }
  const Outcome outcome = ExchangeOver(frames + Answer(3, "b") + Answer(5, "c"));
  EXPECT_EQ(ErrorOf(outcome.answers[0]), "response body exceeds the 4 MiB limit");
  ASSERT_TRUE(outcome.answers[0].response.ok());
  EXPECT_LE(outcome.answers[0].response->body.size(), kMaxResponseBodyBytes);
  EXPECT_EQ(ErrorOf(outcome.answers[1]), "");
  EXPECT_EQ(ErrorOf(outcome.answers[2]), "");
}

// A body that ends shorter or runs longer than its content-length fails
// its stream; the others are answered.
TEST(H2Connection, ABodyThatDisagreesWithItsContentLengthFailsItsStream) {
  // ":status: 200", then "content-length: 10": a literal without indexing
  // whose name is entry 28 of the static table.
  const std::string headers = kStatus200 + std::string("\x0f\x0d\x02") + "10";
  for (const std::string body : {"half", "more than ten"}) {
    SCOPED_TRACE(body);
    const Outcome outcome =
        ExchangeOver(ServerPreface() + Frame(kHeaders, kEndHeaders, 1, headers) +
                     Frame(kData, kEndStream, 1, body) + Answer(3, "b") + Answer(5, "c"));
    EXPECT_EQ(ErrorOf(outcome.answers[0]),
              "malformed HTTP response: the stream broke HTTP/2's rules (PROTOCOL_ERROR)");
    EXPECT_EQ(ErrorOf(outcome.answers[1]), "");
    EXPECT_EQ(ErrorOf(outcome.answers[2]), "");
    EXPECT_TRUE(outcome.usable);
  }
}

// HPACK bomb: one 4,000-byte header put into the dynamic table, then named
// by a one-byte index again and again. A few hundred bytes on the wire would
// unpack to megabytes; the stream fails once its list passes 64 KiB.
TEST(H2Connection, AnHpackBombFailsItsStreamAtTheHeaderListLimit) {
  std::string block = kStatus200;
  block += "\x40\x01x";     // literal with indexing, name "x"
  block += "\x7f\x81\x1e";  // value length 127 + 3841 = 3968
  block += std::string(3968, 'a');
  for (int i = 0; i < 2000; ++i) block += "\xbe";  // index 62: the entry above
  const Outcome outcome = ExchangeOver(ServerPreface() + Frame(kHeaders, kEndHeaders, 1, block) +
                                       Answer(3, "b") + Answer(5, "c"));
  EXPECT_EQ(ErrorOf(outcome.answers[0]), "malformed HTTP response: a header list over 64 KiB");
  EXPECT_EQ(ErrorOf(outcome.answers[1]), "");
  EXPECT_EQ(ErrorOf(outcome.answers[2]), "");
}

// Floods that never end: each is cut off by the frame count or nghttp2's own
// bounds long before the deadline, and fails the whole connection.
struct Flood {
  const char* name;
  std::string repeated;
  std::string error;
  std::string head = ServerPreface();
};

class Floods : public ::testing::TestWithParam<Flood> {};

TEST_P(Floods, FailTheConnectionWithinBounds) {
  auto owned = std::make_unique<EndlessStream>(GetParam().head, GetParam().repeated,
                                               std::chrono::microseconds(10));
  EndlessStream& endless = *owned;
  H2Connection connection(std::move(owned));
  const Deadline deadline = endless.now + std::chrono::seconds(10);
  bool nothing_answered = false;
  const std::vector<H2Answer> answers =
      connection.Exchange(ThreeRequests(), deadline, nothing_answered, endless.Time());
  for (const H2Answer& answer : answers) {
    EXPECT_EQ(ErrorOf(answer).substr(0, GetParam().error.size()), GetParam().error)
        << ErrorOf(answer);
  }
  EXPECT_FALSE(connection.usable());
  // Ended by a bound, not by the deadline: a few thousand frames at most.
  EXPECT_LT(endless.now, deadline);
  EXPECT_LT(endless.reads, 100000);
}

// Frames of a type nghttp2 does not know are skipped without being counted
// or kept: a peer that sends only those is cut off by the deadline, and
// holds nothing meanwhile.
TEST(H2Connection, UnknownFramesWithoutEndAreCutOffByTheDeadline) {
  auto owned = std::make_unique<EndlessStream>(ServerPreface(), Frame(0x42, 0, 0, "x"),
                                               std::chrono::microseconds(10));
  EndlessStream& endless = *owned;
  H2Connection connection(std::move(owned));
  const Deadline deadline = endless.now + std::chrono::seconds(1);
  bool nothing_answered = false;
  const std::vector<H2Answer> answers =
      connection.Exchange(ThreeRequests(), deadline, nothing_answered, endless.Time());
  for (const H2Answer& answer : answers) EXPECT_EQ(ErrorOf(answer), kReadTimedOut);
  EXPECT_TRUE(nothing_answered);
  EXPECT_GE(endless.now, deadline);
  EXPECT_LT(endless.now, deadline + std::chrono::milliseconds(1));
}

INSTANTIATE_TEST_SUITE_P(
    Frames, Floods,
    ::testing::Values(Flood{"settings",
                            Frame(kSettings, 0, 0, std::string("\x00\x03\x00\x00\x00\x64", 6)),
                            "http2: "},
                      Flood{"ping", Frame(kPing, 0, 0, "12345678"), "http2: "},
                      Flood{"rst_stream", Frame(kRstStream, 0, 7, Be32(8)), "http2: "},
                      Flood{"window_update", Frame(kWindowUpdate, 0, 0, Be32(1)), "http2: "},
                      // A header block that CONTINUATION frames never end.
                      Flood{"continuation", Frame(kContinuation, 0, 1, "\x40\x01y\x01z"),
                            "http2: ", ServerPreface() + Frame(kHeaders, 0, 1, kStatus200)}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace fathomly::https
