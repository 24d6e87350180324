// The CONNECT exchange with a proxy, against a scripted stream.

#include "https/connect_tunnel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "scripted_stream.h"

namespace fathomly::https {
namespace {

using testing::ScriptedStream;

// The path is fixed because a CONNECT request names only host and port; it appears in none of the
// expected requests.
URL Target(std::string scheme, std::string host, std::uint16_t port) {
  return URL{std::move(scheme), std::move(host), port, "/"};
}

// Far enough away that no exchange here ends by its deadline; the timeout in the `ReadFails` case
// comes from the script instead.
const Deadline kLater = Clock::now() + std::chrono::hours(1);
const URL kAPI = Target("https", "api.nextdns.io", 443);

// `authorization` is the full header value, scheme included, and goes out unchanged; when it is
// empty the header line must be missing altogether. `request` holds the exact bytes expected on
// the wire.
struct RequestCase {
  const char* name;
  std::string authorization;
  URL target;
  std::string request;
};
// GoogleTest finds this overload by argument-dependent lookup and prints the case's name in a
// failure, rather than a dump of the struct's bytes.
void PrintTo(const RequestCase& c, std::ostream* os) { *os << c.name; }

class ConnectRequest : public ::testing::TestWithParam<RequestCase> {};

TEST_P(ConnectRequest, NamesTheTargetAndSendsAuthorizationOnlyWhenSet) {
  // The scripted 200 is needed for `OpenTunnel` to succeed, although this test is about what was
  // written.
  ScriptedStream stream({"HTTP/1.1 200 OK\r\n\r\n"});
  const Proxy proxy{"proxy", 3128, GetParam().authorization};
  const Status opened = OpenTunnel(stream, proxy, GetParam().target, kLater);
  ASSERT_TRUE(opened.ok()) << opened.error().message;
  // Comparing the whole text catches an extra header, a changed order or a missing empty line as
  // well as a wrong target. The proxy's own name and port must not show up in it.
  EXPECT_EQ(stream.written, GetParam().request);
}

// The port is written out even when it is the 443 that https implies. An IPv6 host gets brackets
// in both places, so "::1" with 8443 becomes "[::1]:8443"; without them the port could not be told
// from the address.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConnectRequest,
    ::testing::Values(
        RequestCase{"NoAuthorization", "", kAPI,
                    "CONNECT api.nextdns.io:443 HTTP/1.1\r\nHost: api.nextdns.io:443\r\n\r\n"},
        RequestCase{"Authorization", "Basic dXNlcjpwYXNz", kAPI,
                    "CONNECT api.nextdns.io:443 HTTP/1.1\r\nHost: api.nextdns.io:443\r\n"
                    "Proxy-Authorization: Basic dXNlcjpwYXNz\r\n\r\n"},
        RequestCase{"OtherPort", "", Target("https", "h.example", 8443),
                    "CONNECT h.example:8443 HTTP/1.1\r\nHost: h.example:8443\r\n\r\n"},
        RequestCase{"IPv6Target", "", Target("https", "::1", 8443),
                    "CONNECT [::1]:8443 HTTP/1.1\r\nHost: [::1]:8443\r\n\r\n"}),
    [](const auto& info) { return info.param.name; });

// One scripted answer and what must come of it. A case with a `message` may still have `unread`
// bytes, because the reading limit holds for refusals too.
struct AnswerCase {
  const char* name;
  // The pieces in which the answer arrives; a case can put a break in the middle of the status
  // line or of a line end.
  std::vector<std::string> incoming;
  // The error a read gives once the pieces are used up; without one the stream ends as if the
  // proxy had closed it.
  std::optional<Error> at_end;
  std::string message;  // "" when the tunnel opens
  std::string unread;   // what must be left for the TLS handshake
};
void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

class ConnectAnswer : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(ConnectAnswer, OpensOnlyOn2xxAndReadsNoFurtherThanTheHeader) {
  const AnswerCase& c = GetParam();
  ScriptedStream stream(c.incoming, c.at_end);
  const Status opened = OpenTunnel(stream, Proxy{"proxy", 3128, ""}, kAPI, kLater);
  // Success is mapped to the empty message, so one comparison covers both outcomes and an
  // unexpected failure shows its text.
  EXPECT_EQ(opened.ok() ? "" : opened.error().message, c.message);
  // Bytes behind the empty line belong to the TLS handshake. If `OpenTunnel` took any of them, the
  // handshake that follows would miss its beginning.
  EXPECT_EQ(stream.Unread(), c.unread);
}

// The first bytes of a TLS ClientHello record, with a NUL among them.
const std::string kHello("\x16\x03\x01\x02\x00", 5);

// Any 2xx opens the tunnel, but 100 is not waited out and 301 is not followed: both fail as 407
// does, with status and reason in the message. The status must be exactly three digits, so "20",
// "2000" and "2a0" are bad status lines. `OkSplitAcrossReads` breaks the final CRLF between two
// pieces, and `ReadFails` stops one byte short of the header's end, where the 200 already read
// must not count.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConnectAnswer,
    ::testing::Values(
        AnswerCase{"OkWithHandshakeBytesBehind",
                   {"HTTP/1.1 200 Connection established\r\n\r\n" + kHello},
                   std::nullopt,
                   "",
                   kHello},
        AnswerCase{"OkWithHeaders",
                   {"HTTP/1.1 200 OK\r\nProxy-Agent: squid\r\nVia: 1.1 p\r\n\r\n" + kHello},
                   std::nullopt,
                   "",
                   kHello},
        AnswerCase{"OkSplitAcrossReads",
                   {"HTTP/1.1 20", "0 OK\r\n", "\r", "\n" + kHello, "more"},
                   std::nullopt,
                   "",
                   kHello + "more"},
        AnswerCase{"OkWithoutReason", {"HTTP/1.1 200\r\n\r\n"}, std::nullopt, "", ""},
        AnswerCase{"Http10", {"HTTP/1.0 200 OK\r\n\r\n"}, std::nullopt, "", ""},
        AnswerCase{"Other2xx", {"HTTP/1.1 204 No Content\r\n\r\nx"}, std::nullopt, "", "x"},
        AnswerCase{
            "BareLineFeeds", {"HTTP/1.1 200 OK\nVia: p\n\n" + kHello}, std::nullopt, "", kHello},
        AnswerCase{"NeedsAuthentication",
                   {"HTTP/1.1 407 Proxy Authentication Required\r\n"
                    "Proxy-Authenticate: Basic realm=\"p\"\r\n\r\n<html>"},
                   std::nullopt,
                   "proxy CONNECT to api.nextdns.io:443: 407 Proxy Authentication Required",
                   "<html>"},
        AnswerCase{"Forbidden",
                   {"HTTP/1.1 403 Forbidden\r\n\r\n"},
                   std::nullopt,
                   "proxy CONNECT to api.nextdns.io:443: 403 Forbidden",
                   ""},
        AnswerCase{"ErrorWithoutReason",
                   {"HTTP/1.1 502\r\n\r\n"},
                   std::nullopt,
                   "proxy CONNECT to api.nextdns.io:443: 502",
                   ""},
        AnswerCase{"Informational",
                   {"HTTP/1.1 100 Continue\r\n\r\n"},
                   std::nullopt,
                   "proxy CONNECT to api.nextdns.io:443: 100 Continue",
                   ""},
        AnswerCase{"Redirect",
                   {"HTTP/1.1 301 Moved Permanently\r\n\r\n"},
                   std::nullopt,
                   "proxy CONNECT to api.nextdns.io:443: 301 Moved Permanently",
                   ""},
        AnswerCase{"ClosedAtOnce",
                   {},
                   std::nullopt,
                   "proxy CONNECT to api.nextdns.io:443: the proxy closed the connection before "
                   "the end of its answer",
                   ""},
        AnswerCase{"ClosedInsideTheHeader",
                   {"HTTP/1.1 200 OK\r\n"},
                   std::nullopt,
                   "proxy CONNECT to api.nextdns.io:443: the proxy closed the connection before "
                   "the end of its answer",
                   ""},
        AnswerCase{"ReadFails",
                   {"HTTP/1.1 200 OK\r\n\r"},
                   Error{"read: timed out after 10s"},
                   "proxy CONNECT to api.nextdns.io:443: read: timed out after 10s",
                   ""},
        AnswerCase{"NotHttp",
                   {"SSH-2.0-OpenSSH_9.2\r\n\r\n"},
                   std::nullopt,
                   "proxy CONNECT to api.nextdns.io:443: bad status line \"SSH-2.0-OpenSSH_9.2\"",
                   ""},
        AnswerCase{"ShortStatus",
                   {"HTTP/1.1 20 OK\r\n\r\n"},
                   std::nullopt,
                   "proxy CONNECT to api.nextdns.io:443: bad status line \"HTTP/1.1 20 OK\"",
                   ""},
        AnswerCase{"LongStatus",
                   {"HTTP/1.1 2000 OK\r\n\r\n"},
                   std::nullopt,
                   "proxy CONNECT to api.nextdns.io:443: bad status line \"HTTP/1.1 2000 OK\"",
                   ""},
        AnswerCase{"WordStatus",
                   {"HTTP/1.1 2a0 OK\r\n\r\n"},
                   std::nullopt,
                   "proxy CONNECT to api.nextdns.io:443: bad status line \"HTTP/1.1 2a0 OK\"",
                   ""}),
    [](const auto& info) { return info.param.name; });

// An answer header of `size` bytes: a 200 status line, one long header and
// the empty line.
std::string AnswerHeaderOfSize(std::size_t size) {
  // `start` is 25 bytes and `end` 4, so a size of 16384 takes 16355 fill bytes. A `size` below 29
  // would wrap the unsigned subtraction and ask for an enormous string.
  const std::string start = "HTTP/1.1 200 OK\r\nX-Fill: ";
  const std::string end = "\r\n\r\n";
  return start + std::string(size - start.size() - end.size(), 'a') + end;
}

// The limit is inclusive: a header whose last byte is number 16384 still opens the tunnel, and the
// handshake bytes right behind it stay unread.
TEST(ConnectAnswerLimit, HeaderOfExactly16KiBOpens) {
  ScriptedStream stream({AnswerHeaderOfSize(16 * 1024) + kHello});
  const Status opened = OpenTunnel(stream, Proxy{"proxy", 3128, ""}, kAPI, kLater);
  EXPECT_TRUE(opened.ok()) << opened.error().message;
  EXPECT_EQ(stream.Unread(), kHello);
}

TEST(ConnectAnswerLimit, LongerHeaderFailsWithoutReadingPastTheLimit) {
  // One byte over, and otherwise a valid 200 answer, so only its size can make it fail.
  const std::string answer = AnswerHeaderOfSize(16 * 1024 + 1);
  ScriptedStream stream({answer});
  const Status opened = OpenTunnel(stream, Proxy{"proxy", 3128, ""}, kAPI, kLater);
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().message,
            "proxy CONNECT to api.nextdns.io:443: the answer's header is over 16384 bytes");
  // What is left is the single final line feed: exactly 16384 bytes were taken before giving up.
  EXPECT_EQ(stream.Unread(), answer.substr(16 * 1024));
}

// A proxy that never sends an empty line is cut off at the limit rather
// than read until it closes.
TEST(ConnectAnswerLimit, EndlessHeaderStopsAtTheLimit) {
  ScriptedStream stream({"HTTP/1.1 200 OK\r\n" + std::string(64 * 1024, 'a')});
  const Status opened = OpenTunnel(stream, Proxy{"proxy", 3128, ""}, kAPI, kLater);
  ASSERT_FALSE(opened.ok());
  // The status line with its CRLF is 17 bytes, so 17 + 65536 bytes were scripted; less the 16384
  // read, 49169 remain.
  EXPECT_EQ(stream.Unread().size(), 17u + 64 * 1024 - 16 * 1024);
}

TEST(ConnectWrite, FailureIsWrappedAndNothingIsRead) {
  // A good answer is waiting, so an `OpenTunnel` that overlooked the failed write would open the
  // tunnel and fail this test.
  ScriptedStream stream({"HTTP/1.1 200 OK\r\n\r\n"});
  stream.write_error = Error{"write: connection reset by peer"};
  const Status opened = OpenTunnel(stream, Proxy{"proxy", 3128, ""}, kAPI, kLater);
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().message,
            "proxy CONNECT to api.nextdns.io:443: write: connection reset by peer");
  // The request never got out, so there is no answer to wait for; on a real connection such a read
  // could last until the deadline.
  EXPECT_EQ(stream.reads, 0);
}

}  // namespace
}  // namespace fathomly::https
