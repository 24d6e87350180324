// One request and its answer over a scripted byte stream: what is written,
// how the answer is framed, and when the connection may carry the next call.

#include "https/http_exchange.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "scripted_stream.h"

namespace fathomly::https {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::EndlessStream;
using testing::ScriptedStream;

struct Answered {
  Result<HTTPResponse> response;
  ExchangeOutcome outcome;
};

Answered ExchangeOver(ScriptedStream& stream) {
  ExchangeOutcome outcome;
  Result<HTTPResponse> response =
      Exchange(stream, "GET / HTTP/1.1\r\n\r\n", Deadline::max(), outcome);
  return {std::move(response), outcome};
}

struct FramingCase {
  const char* name;
  std::vector<std::string> pieces;
  long status;
  std::string body;
  bool reusable;
};

class Framing : public ::testing::TestWithParam<FramingCase> {};

TEST_P(Framing, ReadsTheWholeAnswerAndJudgesTheConnection) {
  const FramingCase& c = GetParam();
  ScriptedStream stream(c.pieces);
  const Answered answered = ExchangeOver(stream);
  ASSERT_TRUE(answered.response.ok()) << answered.response.error().message;
  EXPECT_TRUE(answered.response->body_read.ok()) << answered.response->body_read.error().message;
  EXPECT_EQ(answered.response->status_code, c.status);
  EXPECT_EQ(answered.response->body, c.body);
  EXPECT_EQ(answered.outcome.reusable, c.reusable);
  EXPECT_FALSE(answered.outcome.nothing_received);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Framing,
    ::testing::Values(
        FramingCase{"ContentLength",
                    {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"},
                    200,
                    "hello",
                    true},
        FramingCase{"InPieces",
                    {"HTTP/1.1 20", "0 OK\r\nContent-Le", "ngth: 5\r\n", "\r\nhe", "llo"},
                    200,
                    "hello",
                    true},
        // The header's read ends where the body begins, as when the server
        // writes them apart (one TLS record each).
        FramingCase{"HeaderAndBodyInSeparateReads",
                    {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", "hello"},
                    200,
                    "hello",
                    true},
        FramingCase{"Chunked",
                    {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n",
                     "3\r\nabc\r\n2\r\nde\r\n", "0\r\n\r\n"},
                    200,
                    "abcde",
                    true},
        FramingCase{"ServerAsksToClose",
                    {"HTTP/1.1 500 Oops\r\nConnection: close\r\nContent-Length: 2\r\n\r\nno"},
                    500,
                    "no",
                    false},
        FramingCase{"BodyUntilTheEndOfTheStream",
                    {"HTTP/1.1 200 OK\r\n\r\nall ", "of it"},
                    200,
                    "all of it",
                    false},
        FramingCase{"Http10", {"HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok"}, 200, "ok", false},
        FramingCase{"InterimAnswersAreSkipped",
                    {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n",
                     "HTTP/1.1 204 No Content\r\n\r\n"},
                    204,
                    "",
                    true},
        FramingCase{"BytesBeyondTheAnswer",
                    {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nokHTTP/1.1 200 OK\r\n"},
                    200,
                    "ok",
                    false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Exchange, WritesTheRequestBeforeReading) {
  ScriptedStream stream({"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"});
  ASSERT_TRUE(ExchangeOver(stream).response.ok());
  EXPECT_EQ(stream.written, "GET / HTTP/1.1\r\n\r\n");
}

TEST(Exchange, BodyCutShortKeepsWhatArrivedAndReportsTheCause) {
  for (const std::optional<Error>& last :
       {std::optional<Error>{}, std::optional(Error{"read: reset"})}) {
    ScriptedStream stream({"HTTP/1.1 500 Oops\r\nContent-Length: 10\r\n\r\n{\"err"}, last);
    const Answered answered = ExchangeOver(stream);
    ASSERT_TRUE(answered.response.ok());
    EXPECT_EQ(answered.response->status_code, 500);
    EXPECT_EQ(answered.response->body, "{\"err");
    ASSERT_FALSE(answered.response->body_read.ok());
    EXPECT_EQ(answered.response->body_read.error().message,
              last ? "read: reset" : "unexpected EOF reading the body");
    EXPECT_FALSE(answered.outcome.reusable);
  }
}

// Nothing is reserved for the announced length (that would throw
// std::bad_alloc); the answer fails on the body limit, and keeps none of the
// body that came with its head.
TEST(Exchange, AnnouncedLengthBeyondAnyMemoryFailsWithoutReservingIt) {
  ScriptedStream stream({"HTTP/1.1 200 OK\r\nContent-Length: 1000000000000000\r\n\r\nok"});
  const Answered answered = ExchangeOver(stream);
  ASSERT_TRUE(answered.response.ok());
  EXPECT_EQ(answered.response->body, "");
  ASSERT_FALSE(answered.response->body_read.ok());
  EXPECT_EQ(answered.response->body_read.error().message, "response body exceeds the 4 MiB limit");
}

TEST(Exchange, NoAnswerAtAllIsAnErrorThatMayBeRetried) {
  ScriptedStream closed({});
  Answered answered = ExchangeOver(closed);
  ASSERT_FALSE(answered.response.ok());
  EXPECT_EQ(answered.response.error().message, "connection closed before an answer arrived");
  EXPECT_TRUE(answered.outcome.nothing_received);

  ScriptedStream unwritable({});
  unwritable.write_error = Error{"write: broken pipe"};
  answered = ExchangeOver(unwritable);
  ASSERT_FALSE(answered.response.ok());
  EXPECT_EQ(answered.response.error().message, "write: broken pipe");
  EXPECT_TRUE(answered.outcome.nothing_received);
}

TEST(Exchange, HalfAStatusLineIsNoAnswerButIsNotRetried) {
  ScriptedStream stream({"HTTP/1.1 2"});
  const Answered answered = ExchangeOver(stream);
  ASSERT_FALSE(answered.response.ok());
  EXPECT_FALSE(answered.outcome.nothing_received);
}

TEST(Exchange, MalformedAnswerIsAnError) {
  ScriptedStream stream({"SSH-2.0-OpenSSH\r\n\r\n"});
  const Answered answered = ExchangeOver(stream);
  ASSERT_FALSE(answered.response.ok());
  EXPECT_TRUE(answered.response.error().message.starts_with("malformed HTTP response: "))
      << answered.response.error().message;
}

// ---- The deadline: one limit for the whole call, however the bytes come ----

struct EndlessCase {
  const char* name;
  std::string head;
  std::string repeated;      // sent again and again after head
  Clock::duration per_read;  // fake time each read takes
  bool header_done;          // the cut-off falls in the body, not the header
};

class EndlessAnswer : public ::testing::TestWithParam<EndlessCase> {};

TEST_P(EndlessAnswer, EndsAtTheDeadlineAsATimedOutRead) {
  const EndlessCase& c = GetParam();
  EndlessStream stream(c.head, c.repeated, c.per_read);
  const Deadline deadline = stream.now + seconds(10);
  ExchangeOutcome outcome;
  const Result<HTTPResponse> response =
      Exchange(stream, "GET / HTTP/1.1\r\n\r\n", deadline, outcome, stream.Time());

  // No read starts once the deadline has passed.
  EXPECT_LE(stream.now, deadline + c.per_read);
  EXPECT_FALSE(outcome.reusable);
  if (!c.header_done) {
    ASSERT_FALSE(response.ok());
    EXPECT_EQ(response.error().message, "read: timed out");
    return;
  }
  ASSERT_TRUE(response.ok()) << response.error().message;
  ASSERT_FALSE(response->body_read.ok());
  EXPECT_EQ(response->body_read.error().message, "read: timed out");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EndlessAnswer,
    ::testing::Values(EndlessCase{"ChunkedBodyAtFullSpeed",
                                  "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n",
                                  "11\r\n{\"data\":[1,2,3,4]\r\n", milliseconds(1), true},
                      EndlessCase{"BodyToTheCloseOneByteAtATime", "HTTP/1.1 200 OK\r\n\r\n", "x",
                                  milliseconds(1), true},
                      EndlessCase{"HeaderOneByteAtATime", "HTTP/1.1 200 OK\r\nX-Slow: ", "a",
                                  milliseconds(1), false},
                      EndlessCase{"StatusLineOneByteAtATime", "H", "T", milliseconds(1), false},
                      EndlessCase{"InterimAnswersOneASecond", "", "HTTP/1.1 100 Continue\r\n\r\n",
                                  seconds(1), false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Exchange, ByDefaultTheDeadlineIsReadFromTheSteadyClock) {
  EndlessStream stream("HTTP/1.1 200 OK\r\n\r\n", "x", {}, milliseconds(1));
  ExchangeOutcome outcome;
  const auto started = Clock::now();
  const Result<HTTPResponse> response =
      Exchange(stream, "GET / HTTP/1.1\r\n\r\n", started + milliseconds(200), outcome);
  ASSERT_TRUE(response.ok());
  ASSERT_FALSE(response->body_read.ok());
  EXPECT_EQ(response->body_read.error().message, "read: timed out");
  EXPECT_LT(Clock::now() - started, seconds(5));
}

TEST(Exchange, EndlessInterimAnswersAreRefusedPastTheirLimit) {
  EndlessStream stream("", "HTTP/1.1 100 Continue\r\n\r\n", milliseconds(1));
  ExchangeOutcome outcome;
  const Result<HTTPResponse> response =
      Exchange(stream, "GET / HTTP/1.1\r\n\r\n", stream.now + seconds(10), outcome, stream.Time());
  ASSERT_FALSE(response.ok());
  EXPECT_EQ(response.error().message, "more than 32 interim (1xx) answers");
  EXPECT_EQ(stream.reads, kMaxInterimAnswers + 1);
  EXPECT_FALSE(outcome.reusable);
}

// ---- The size cap ----

// Bytes the parser cannot take yet wait in the exchange's buffer: a line of
// framing that never ends must not grow it without bound.
TEST(Exchange, AChunkLineWithoutEndIsRefusedPastTheHeaderLimit) {
  EndlessStream stream("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1;a=",
                       std::string(16 * 1024, 'b'), milliseconds(1));
  ExchangeOutcome outcome;
  const Result<HTTPResponse> response =
      Exchange(stream, "GET / HTTP/1.1\r\n\r\n", stream.now + seconds(10), outcome, stream.Time());
  ASSERT_TRUE(response.ok()) << response.error().message;
  ASSERT_FALSE(response->body_read.ok());
  EXPECT_EQ(response->body_read.error().message,
            "malformed HTTP response: a line of framing over 64 KiB");
  EXPECT_LT(stream.reads, 10);
  EXPECT_FALSE(outcome.reusable);
}

// Pieces of a chunked body of `bytes` bytes, 64 KiB a chunk, ending the body.
std::vector<std::string> ChunkedBody(std::size_t bytes) {
  std::vector<std::string> pieces{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"};
  constexpr std::size_t kChunk = 64 * 1024;
  for (std::size_t left = bytes; left > 0;) {
    const std::size_t n = std::min(left, kChunk);
    pieces.push_back(fmt::format("{:x}\r\n{}\r\n", n, std::string(n, 'x')));
    left -= n;
  }
  pieces.push_back("0\r\n\r\n");
  return pieces;
}

std::vector<std::string> LengthBody(std::size_t bytes) {
  return {fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\n\r\n", bytes),
          std::string(bytes, 'x')};
}

// The header and the body's first bytes in one read, as a server that writes
// them together sends them.
std::vector<std::string> LengthBodyWithTheHeader(std::size_t bytes) {
  std::vector<std::string> pieces = LengthBody(bytes);
  return {pieces[0] + pieces[1].substr(0, 100), pieces[1].substr(100)};
}

std::vector<std::string> BodyToTheClose(std::size_t bytes) {
  return {"HTTP/1.1 200 OK\r\n\r\n", std::string(bytes, 'x')};
}

struct SizeCase {
  const char* name;
  std::vector<std::string> (*answer)(std::size_t bytes);
};

class BodySize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(BodySize, ABodyAsLargeAsTheLimitIsRead) {
  ScriptedStream stream(GetParam().answer(kMaxResponseBodyBytes));
  const Answered answered = ExchangeOver(stream);
  ASSERT_TRUE(answered.response.ok()) << answered.response.error().message;
  EXPECT_TRUE(answered.response->body_read.ok()) << answered.response->body_read.error().message;
  EXPECT_EQ(answered.response->body.size(), kMaxResponseBodyBytes);
}

TEST_P(BodySize, ABodyOverTheLimitFailsTheAnswerAndItsConnection) {
  ScriptedStream stream(GetParam().answer(kMaxResponseBodyBytes + 1));
  const Answered answered = ExchangeOver(stream);
  ASSERT_TRUE(answered.response.ok()) << answered.response.error().message;
  ASSERT_FALSE(answered.response->body_read.ok());
  EXPECT_EQ(answered.response->body_read.error().message, "response body exceeds the 4 MiB limit");
  EXPECT_LE(answered.response->body.size(), kMaxResponseBodyBytes);
  EXPECT_FALSE(answered.outcome.reusable);
}

INSTANTIATE_TEST_SUITE_P(Cases, BodySize,
                         ::testing::Values(SizeCase{"ContentLength", &LengthBody},
                                           SizeCase{"ContentLengthWithTheHeader",
                                                    &LengthBodyWithTheHeader},
                                           SizeCase{"Chunked", &ChunkedBody},
                                           SizeCase{"UntilTheClose", &BodyToTheClose}),
                         [](const auto& info) { return std::string(info.param.name); });

// The answer is the same whether the body's first bytes come alone or in the
// read that ends the head: none of a refused body is kept.
TEST(Exchange, AnAnnouncedLengthOverTheLimitFailsBeforeTheBodyIsRead) {
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 52428800\r\n\r\n";
  for (const std::vector<std::string>& reads :
       {std::vector<std::string>{head, "{\"data\":["},
        std::vector<std::string>{head + "{\"da", "ta\":["}}) {
    SCOPED_TRACE(reads.front());
    ScriptedStream stream(reads);
    const Answered answered = ExchangeOver(stream);
    ASSERT_TRUE(answered.response.ok()) << answered.response.error().message;
    ASSERT_FALSE(answered.response->body_read.ok());
    EXPECT_EQ(answered.response->body_read.error().message,
              "response body exceeds the 4 MiB limit");
    EXPECT_EQ(answered.response->body, "");
    EXPECT_EQ(stream.reads, 1);
    EXPECT_FALSE(answered.outcome.reusable);
  }
}

TEST(RequestText, NamesHostAgentAndEveryHeader) {
  const URL url{"https", "api.example", 8443, "/p?q=1"};
  const HTTPRequest request{"https://api.example:8443/p?q=1", {{"X-Api-Key", ""}, {"A", "b c"}}};
  const Result<std::string> text = RequestText(request, url, url.target, "");
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text,
            "GET /p?q=1 HTTP/1.1\r\nHost: api.example:8443\r\nUser-Agent: fathomly\r\n"
            "Accept: */*\r\nX-Api-Key: \r\nA: b c\r\n\r\n");
}

TEST(RequestText, ThroughAProxyNamesTheWholeURLAndTheProxyCredentials) {
  const URL url{"http", "h", 80, "/x"};
  const Result<std::string> text =
      RequestText(HTTPRequest{"http://h/x", {}}, url, "http://h/x", "Basic dTpw");
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text,
            "GET http://h/x HTTP/1.1\r\nHost: h\r\nUser-Agent: fathomly\r\nAccept: */*\r\n"
            "Proxy-Authorization: Basic dTpw\r\n\r\n");
}

TEST(RequestText, RefusesHeadersThatWouldBreakTheFraming) {
  const URL url{"https", "h", 443, "/"};
  const std::pair<std::string, std::string> bad[] = {
      {"X-Api-Key", "k\r\nX-Injected: 1"},
      {"X-Api-Key", "k\n"},
      {"X-Api-Key", std::string("k\0x", 3)},
      {"", "v"},
      {"A:B", "v"},
      {"A\r\nB", "v"},
  };
  for (const auto& [name, value] : bad) {
    const Result<std::string> text =
        RequestText(HTTPRequest{"https://h/", {{name, value}}}, url, "/", "");
    ASSERT_FALSE(text.ok()) << name << " / " << value;
    EXPECT_EQ(text.error().message, "invalid header field for \"" + name + "\"");
  }
}

}  // namespace
}  // namespace fathomly::https
