/*
 * Exercises the HTTP server end to end over real loopback connections: framing, keep-alive,
 * pipelining, refusals, time limits and shutdown. A typical test wraps a Mux with Serve, hands it
 * to a RunningServer and talks to its port through RawClient. Parameterized suites run one test
 * body over a table of requests, then use a fresh connection to show that the server still works.
 * Tests with slow handlers use promises to learn that a handler has started and, in some, to
 * decide when it may go on.
 */
#include "http/server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/http/read.hpp>
#include <chrono>
#include <future>
#include <mutex>
#include <regex>
#include <thread>
#include <vector>

#include "http/mux.h"
#include "raw_client.h"
#include "running_server.h"

namespace fathomly::http {
namespace {

namespace beast_http = boost::beast::http;
using namespace std::chrono_literals;
using boost::asio::ip::tcp;
using testing::Get;
using testing::RawClient;
using testing::Response;
using testing::RunningServer;

// An absent field reads as an empty string, so comparing it with an expected value fails the test
// instead of throwing.
std::string FieldOf(const Response& response, beast_http::field field) {
  return std::string(response[field]);
}

// The routes most tests use: a fast one, one that echoes what it saw, and
// one that throws.
Mux TestRoutes() {
  Mux mux;
  (void)mux.Handle("/fast", [](ResponseWriter& w, const Request&) {
    w.header().Set("Content-Type", "text/plain; charset=utf-8");
    w.Write("fast");
  });
  (void)mux.Handle("/echo/", [](ResponseWriter& w, const Request& r) {
    // The version prints as ten times the major number plus the minor, so HTTP/1.1 shows as v11.
    // Tests match this exact layout, some by substring length, so a change here has to be made
    // there too.
    w.Write(r.method + " " + r.path + " ?" + r.raw_query + " v" + std::to_string(r.version) +
            " x=" + r.header.Get("X-Test") + " from=" + r.remote_address + " body=" + r.body);
  });
  (void)mux.Handle("/throws", [](ResponseWriter&, const Request&) -> void {
    throw std::runtime_error("handler failed");
  });
  return mux;
}

Handler Serve(Mux mux) {
  return [mux = std::move(mux)](ResponseWriter& w, const Request& r) { mux.ServeHTTP(w, r); };
}

TEST(ServerTest, KeepAliveAnswersSeveralRequestsOnOneConnection) {
  RunningServer server(Serve(TestRoutes()));
  RawClient client(server.port());
  // Checks only the shape of the date, so a wrong clock would still match.
  const std::regex http_date(R"(\w{3}, \d\d \w{3} \d{4} \d\d:\d\d:\d\d GMT)");
  for (int i = 0; i < 3; ++i) {
    const Response response = client.Exchange(Get("/fast"));
    EXPECT_EQ(response.result_int(), 200);
    EXPECT_EQ(response.body(), "fast");
    EXPECT_EQ(FieldOf(response, beast_http::field::content_length), "4");
    EXPECT_TRUE(std::regex_match(FieldOf(response, beast_http::field::date), http_date));
    EXPECT_TRUE(response.keep_alive());
  }
}

TEST(ServerTest, RequestReachesTheHandlerDecoded) {
  RunningServer server(Serve(TestRoutes()));
  RawClient client(server.port());
  const std::string body = "payload";
  // Content-Length is 7 because "payload" has seven bytes. The escape %20 reaches the handler as a
  // space in the path, while the query arrives raw as q=1&r.
  const Response response = client.Exchange(
      "PUT /echo/a%20b?q=1&r HTTP/1.1\r\nHost: x\r\nX-Test: yes\r\nContent-Length: 7\r\n\r\n" +
      body);
  const std::regex expected(
      R"(PUT /echo/a b \?q=1&r v11 x=yes from=127\.0\.0\.1:\d+ body=payload)");
  EXPECT_TRUE(std::regex_match(response.body(), expected)) << response.body();
}

// Neither request sends Host, which HTTP/1.0 does not require. The first connection must end after
// its answer; the second asks for keep-alive and must carry two exchanges.
TEST(ServerTest, HTTP10ClosesUnlessAskedToKeepAlive) {
  RunningServer server(Serve(TestRoutes()));
  {
    RawClient client(server.port());
    const Response response = client.Exchange("GET /fast HTTP/1.0\r\n\r\n");
    EXPECT_EQ(response.version(), 10);
    EXPECT_EQ(response.body(), "fast");
    EXPECT_TRUE(client.ClosedByPeer());
  }
  {
    RawClient client(server.port());
    const std::string request = "GET /echo/ HTTP/1.0\r\nConnection: keep-alive\r\n\r\n";
    const Response first = client.Exchange(request);
    EXPECT_EQ(FieldOf(first, beast_http::field::connection), "keep-alive");
    // The first 18 characters stop at the x of " x=", before the client's address, whose port
    // varies. The query is empty, so the question mark is followed directly by a space.
    EXPECT_EQ(first.body().substr(0, 18), "GET /echo/ ? v10 x");
    EXPECT_EQ(client.Exchange(request).result_int(), 200);
  }
}

TEST(ServerTest, HTTP11ClosesWhenTheClientAsks) {
  RunningServer server(Serve(TestRoutes()));
  RawClient client(server.port());
  const Response response = client.Exchange(Get("/fast", "Connection: close\r\n"));
  EXPECT_EQ(response.body(), "fast");
  EXPECT_EQ(FieldOf(response, beast_http::field::connection), "close");
  EXPECT_TRUE(client.ClosedByPeer());
}

TEST(ServerTest, HeadGetsTheHeadersOfGetAndNoBody) {
  RunningServer server(Serve(TestRoutes()));
  RawClient client(server.port());
  const Response get = client.Exchange(Get("/fast"));
  // A body after HEAD's answer would be read as the start of the next one.
  client.Send(Get("/fast", "", "HEAD") + Get("/echo/"));
  // The parser has to be told that this answers HEAD: the Content-Length of 4 announces a body
  // that never comes, and it would otherwise take the next answer's first bytes for it.
  const Response head = client.Read(/*head=*/true);
  const Response after = client.Read();

  EXPECT_EQ(head.result_int(), 200);
  EXPECT_EQ(FieldOf(head, beast_http::field::content_length),
            FieldOf(get, beast_http::field::content_length));
  EXPECT_EQ(FieldOf(head, beast_http::field::content_type),
            FieldOf(get, beast_http::field::content_type));
  EXPECT_EQ(head.body(), "");
  EXPECT_EQ(after.body().substr(0, 10), "GET /echo/");
}

TEST(ServerTest, OptionsForTheWholeServerIsAnsweredWithoutARoute) {
  // The handler stands for the whole server, with no Mux in between, so any call would set the
  // flag. It is atomic because the handler runs on a server thread.
  std::atomic<bool> route_reached{false};
  RunningServer server([&route_reached](ResponseWriter&, const Request&) { route_reached = true; });
  RawClient client(server.port());
  const Response response = client.Exchange("OPTIONS * HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(response.result_int(), 200);
  EXPECT_EQ(FieldOf(response, beast_http::field::content_length), "0");
  EXPECT_TRUE(response.keep_alive());
  EXPECT_FALSE(route_reached);
}

// A /slow answer takes at least 100 ms on its own thread while /fast can be ready at once, so a
// server that sent answers as they became ready would put a fast one first.
TEST(ServerTest, PipelinedRequestsAreAnsweredInOrder) {
  Mux mux;
  (void)mux.Handle("/slow", RunOnOwnThread([](ResponseWriter& w, const Request&) {
                     std::this_thread::sleep_for(100ms);
                     w.Write("slow");
                   }));
  (void)mux.Handle("/fast", [](ResponseWriter& w, const Request&) { w.Write("fast"); });
  RunningServer server(Serve(std::move(mux)));
  RawClient client(server.port());
  client.Send(Get("/slow") + Get("/fast") + Get("/slow") + Get("/fast"));
  for (const std::string_view expected : {"slow", "fast", "slow", "fast"}) {
    EXPECT_EQ(client.Read().body(), expected);
  }
}

// Well-framed requests, each way a body can be framed, one after another on
// one connection; and HTTP/1.0, which may leave out Host.
TEST(ServerTest, WellFramedRequestsArePipelinedAndAnswered) {
  RunningServer server(Serve(TestRoutes()));
  RawClient client(server.port());
  // The chunks of 3 and 2 bytes join into "abcde", and the capital in "Chunked" shows that the
  // coding's name is matched without regard to case. The HTTP/1.0 request asks for keep-alive
  // because one more request follows it on the connection.
  client.Send(
      "POST /echo/ HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: Chunked\r\n\r\n"
      "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n"
      "POST /echo/ HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello" +
      Get("/fast") + "GET /fast HTTP/1.0\r\nConnection: keep-alive\r\n\r\n" + Get("/fast"));
  EXPECT_NE(client.Read().body().find(" body=abcde"), std::string::npos);
  EXPECT_NE(client.Read().body().find(" body=hello"), std::string::npos);
  for (int i = 0; i < 3; ++i) {
    const Response response = client.Read();
    EXPECT_EQ(response.result_int(), 200);
    EXPECT_EQ(response.body(), "fast");
  }
}

// One refused request and the answer it must get. The label also becomes the test's name, so
// labels must still differ once their punctuation and spaces are turned into underscores.
struct MalformedCase {
  std::string_view label;
  std::string request;
  int status;
  std::string_view body;
};

class MalformedRequestTest : public ::testing::TestWithParam<MalformedCase> {};

// The bystander connects first and is used again after the refusal, so one client's bad bytes must
// not cost another its open connection. A second answer, to a request placed behind the refused
// one, would make ClosedByPeer return false.
TEST_P(MalformedRequestTest, IsRefusedAndClosedWhileOthersAreServed) {
  const MalformedCase& c = GetParam();
  RunningServer server(Serve(TestRoutes()));
  RawClient bystander(server.port());
  ASSERT_EQ(bystander.Exchange(Get("/fast")).result_int(), 200);

  RawClient client(server.port());
  const Response response = client.Exchange(c.request);
  EXPECT_EQ(response.result_int(), c.status);
  EXPECT_EQ(response.body(), c.body);
  EXPECT_EQ(FieldOf(response, beast_http::field::content_type), "text/plain; charset=utf-8");
  EXPECT_EQ(FieldOf(response, beast_http::field::connection), "close");
  EXPECT_TRUE(client.ClosedByPeer());

  EXPECT_EQ(bystander.Exchange(Get("/fast")).body(), "fast");
  EXPECT_EQ(RawClient(server.port()).Exchange(Get("/fast")).body(), "fast");
}

// The last case declares 2000000 bytes of body but sends none, so the 413 must come from the
// declared length alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedRequestTest,
    ::testing::Values(
        MalformedCase{"garbage", "GARBAGE\r\n\r\n", 400, "400 Bad Request"},
        MalformedCase{"no version", "GET /fast\r\n\r\n", 400, "400 Bad Request"},
        MalformedCase{"field without colon",
                      "GET /fast HTTP/1.1\r\nHost: x\r\nNo colon here\r\n\r\n", 400,
                      "400 Bad Request"},
        MalformedCase{"space in field name", "GET /fast HTTP/1.1\r\nHost: x\r\nBad Name: x\r\n\r\n",
                      400, "400 Bad Request"},
        MalformedCase{"broken escape", Get("/fast%zz"), 400, "400 Bad Request"},
        MalformedCase{"relative target", Get("fast"), 400, "400 Bad Request"},
        MalformedCase{"bad content length",
                      "POST /echo/ HTTP/1.1\r\nHost: x\r\nContent-Length: abc\r\n\r\n", 400,
                      "400 Bad Request"},
        MalformedCase{
            "two content lengths",
            "POST /echo/ HTTP/1.1\r\nHost: x\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab",
            400, "400 Bad Request"},
        MalformedCase{"bad chunk",
                      "POST /echo/ HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
                      400, "400 Bad Request"},
        MalformedCase{"http/2 preface", "GET /fast HTTP/2.0\r\n\r\n", 505,
                      "505 HTTP Version Not Supported: unsupported protocol version"},
        // Framing two readers could take two ways. Each request carries a
        // second one where its body would be: it must never be answered.
        MalformedCase{
            "transfer coding other than chunked",
            "POST /echo/ HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n" + Get("/fast"),
            400, "400 Bad Request"},
        MalformedCase{
            "chunked not the final coding",
            "POST /echo/ HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, gzip\r\n\r\n" +
                Get("/fast"),
            400, "400 Bad Request"},
        MalformedCase{"another coding before chunked",
                      "POST /echo/ HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip, chunked\r\n\r\n"
                      "0\r\n\r\n" +
                          Get("/fast"),
                      400, "400 Bad Request"},
        MalformedCase{"two transfer encoding fields",
                      "POST /echo/ HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n"
                      "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n" +
                          Get("/fast"),
                      400, "400 Bad Request"},
        MalformedCase{"transfer encoding with content length",
                      "POST /echo/ HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n"
                      "Content-Length: 5\r\n\r\nhello" +
                          Get("/fast"),
                      400, "400 Bad Request"},
        MalformedCase{"content length with chunked",
                      "POST /echo/ HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n"
                      "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n" +
                          Get("/fast"),
                      400, "400 Bad Request"},
        MalformedCase{"transfer encoding in http/1.0",
                      "POST /echo/ HTTP/1.0\r\nConnection: keep-alive\r\n"
                      "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n" +
                          Get("/fast"),
                      400, "400 Bad Request"},
        MalformedCase{
            "folded content length",
            "POST /echo/ HTTP/1.1\r\nHost: x\r\nContent-Length:\r\n 5\r\n\r\nhello" + Get("/fast"),
            400, "400 Bad Request"},
        MalformedCase{"folded field",
                      "GET /echo/ HTTP/1.1\r\nHost: x\r\nX-Test: a\r\n\tb\r\n\r\n" + Get("/fast"),
                      400, "400 Bad Request"},
        MalformedCase{"http/1.1 without host", "GET /fast HTTP/1.1\r\n\r\n" + Get("/fast"), 400,
                      "400 Bad Request"},
        MalformedCase{"two hosts", Get("/fast", "Host: other\r\n") + Get("/fast"), 400,
                      "400 Bad Request"},
        MalformedCase{"two hosts in http/1.0",
                      "GET /fast HTTP/1.0\r\nConnection: keep-alive\r\nHost: a\r\nHost: b\r\n\r\n" +
                          Get("/fast"),
                      400, "400 Bad Request"},
        MalformedCase{"body over the limit",
                      "POST /echo/ HTTP/1.1\r\nHost: x\r\nContent-Length: 2000000\r\n\r\n", 413,
                      "413 Request Entity Too Large"}),
    [](const ::testing::TestParamInfo<MalformedCase>& info) {
      // GoogleTest accepts only letters, digits and underscores in these names, so "http/2
      // preface" becomes "http_2_preface". The cast matters because isalnum is undefined for
      // negative values, which a plain char may hold.
      std::string name(info.param.label);
      for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      }
      return name;
    });

TEST(ServerTest, HeadersUpToOneMebibyteAreReadAndLargerOnesRefused) {
  RunningServer server(Serve(TestRoutes()));
  const std::size_t mebibyte = 1u << 20;
  {
    RawClient client(server.port());
    // A value of 1048576 - 200 = 1048376 bytes leaves 200 for the request line, the Host header,
    // the field's name and the line ends, so the whole head stays just under the limit.
    const std::string value(mebibyte - 200, 'a');
    const Response response = client.Exchange(Get("/echo/", "X-Test: " + value + "\r\n"));
    EXPECT_EQ(response.result_int(), 200);
    EXPECT_NE(response.body().find(" x=" + value + " from="), std::string::npos);
  }
  {
    RawClient client(server.port());
    const std::string field = "X-Test: " + std::string(mebibyte + 8192, 'a') + "\r\n";
    const Response response = client.Exchange(Get("/echo/", field));
    EXPECT_EQ(response.result_int(), 431);
    EXPECT_EQ(response.body(), "431 Request Header Fields Too Large");
    EXPECT_TRUE(client.ClosedByPeer());
  }
}

// A chunked body whose framing never ends: one chunk extension, or one
// trailer section, sent on and on.
struct EndlessFramingCase {
  std::string_view label;
  std::string start;   // the head and the body up to the endless part
  std::string filler;  // sent again and again
};

class EndlessChunkedFramingTest : public ::testing::TestWithParam<EndlessFramingCase> {};

// The server buffers at most the cap on chunked framing, then answers 413
// and closes, long before the client has sent the megabytes it tries to.
TEST_P(EndlessChunkedFramingTest, IsRefusedOnceOverTheCapAndClosed) {
  const EndlessFramingCase& c = GetParam();
  RunningServer server(Serve(TestRoutes()));
  RawClient client(server.port());
  // 64u << 20 is 67108864 bytes, which bounds the loop if the server never answers. The call
  // returns early once there is something to read or a write fails, so its byte count is not
  // needed here.
  client.SendUntilAnswered(c.start, c.filler, 64u << 20);
  const std::string answer = client.ReadRaw(5s);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 413 ")) << answer.substr(0, 200);
  EXPECT_NE(answer.find("Connection: close"), std::string::npos) << answer;
  EXPECT_EQ(RawClient(server.port()).Exchange(Get("/fast")).body(), "fast");
}

const std::string kChunkedPost =
    "POST /echo/ HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";

// The first case never ends its chunk-size line, as the filler holds no line break. In the second
// each filler is a complete trailer line, but the empty line that would end the section never
// comes, so a cap on single lines would not be enough.
INSTANTIATE_TEST_SUITE_P(
    Cases, EndlessChunkedFramingTest,
    ::testing::Values(EndlessFramingCase{"chunk extension",
                                         kChunkedPost + "5;name=", std::string(4096, 'v')},
                      EndlessFramingCase{"trailers", kChunkedPost + "5\r\nhello\r\n0\r\n",
                                         "X-Trailer: " + std::string(100, 't') + "\r\n"}),
    [](const ::testing::TestParamInfo<EndlessFramingCase>& info) {
      std::string name(info.param.label);
      for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      }
      return name;
    });

TEST(ServerTest, ExpectContinueGetsAnInterimAnswerBeforeTheBody) {
  RunningServer server(Serve(TestRoutes()));
  RawClient client(server.port());
  client.Send(
      "POST /echo/ HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n");
  // The connection stays open, so this waits out the full two seconds, which also shows that
  // nothing follows the interim answer before the body is sent.
  const std::string interim = client.ReadRaw(2s);
  EXPECT_EQ(interim, "HTTP/1.1 100 Continue\r\n\r\n");
  client.Send("hello");
  EXPECT_NE(client.Read().body().find("body=hello"), std::string::npos);
}

TEST(ServerTest, AThrowingHandlerGetsAServerErrorAndTheServerGoesOn) {
  RunningServer server(Serve(TestRoutes()));
  RawClient client(server.port());
  const Response response = client.Exchange(Get("/throws"));
  EXPECT_EQ(response.result_int(), 500);
  EXPECT_TRUE(client.ClosedByPeer());
  EXPECT_EQ(RawClient(server.port()).Exchange(Get("/fast")).body(), "fast");
}

TEST(ServerTest, BlockingHandlerOnItsOwnThreadDoesNotDelayOthers) {
  constexpr auto kBlockFor = 2s;
  Mux mux = TestRoutes();
  // A promise can be set only once, so /blocking may be requested just once in this test.
  std::promise<void> blocking_started;
  (void)mux.Handle("/blocking", RunOnOwnThread([&](ResponseWriter& w, const Request&) {
                     blocking_started.set_value();
                     std::this_thread::sleep_for(kBlockFor);
                     w.Write("done");
                   }));
  // One I/O thread: a handler that blocked it would stall every connection.
  RunningServer server(Serve(std::move(mux)), {.io_threads = 1});

  RawClient slow(server.port());
  slow.Send(Get("/blocking"));
  // Waiting until the handler is running makes the measured exchange below overlap its sleep;
  // otherwise the fast request might be served before the blocking began.
  ASSERT_EQ(blocking_started.get_future().wait_for(10s), std::future_status::ready);

  const auto start = std::chrono::steady_clock::now();
  RawClient fast(server.port());
  EXPECT_EQ(fast.Exchange(Get("/fast")).body(), "fast");
  // Half of 2 s is 1 s: a fast request stuck behind the handler would need nearly the full sleep,
  // while an unhindered one has ample room even on a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, kBlockFor / 2);

  EXPECT_EQ(slow.Read().body(), "done");
}

// A short limit on how long a request may take to arrive, and a handler
// slower than it.
constexpr auto kReadTimeout = 300ms;

// Adds a route that answers after 2 * 300 = 600 ms, twice the read limit, to show that the limit
// covers the request's arrival and not the handler's work.
Mux ReadDeadlineRoutes() {
  Mux mux = TestRoutes();
  (void)mux.Handle("/slower", RunOnOwnThread([](ResponseWriter& w, const Request&) {
                     std::this_thread::sleep_for(2 * kReadTimeout);
                     w.Write("slower");
                   }));
  return mux;
}

// A request that is begun and never completed. The number of answers has to match the whole
// requests in the start, or unread bytes would keep ClosedByPeer from returning true.
struct TrickleCase {
  std::string_view label;
  std::string start;  // then "a" after "a", never a whole request
  int answers = 0;    // to the whole requests in `start`
};

// Sends `start` and reads the answers to it, then sends one more byte every
// 20 ms until the server closes the connection or `give_up` has passed. True
// when the server closed it without sending anything more.
bool TrickleUntilClosed(RawClient& client, const TrickleCase& c,
                        std::chrono::milliseconds give_up) {
  client.Send(c.start);
  for (int i = 0; i < c.answers; ++i) {
    if (client.Read().result_int() != 200) return false;
  }
  const auto until = std::chrono::steady_clock::now() + give_up;
  while (std::chrono::steady_clock::now() < until) {
    boost::system::error_code ec;
    // The overload with an error code reports a failed write instead of throwing. A write can
    // still succeed just after the server closed, as the byte only goes to the local socket
    // buffer; the check below or a later write then notices the close.
    boost::asio::write(client.socket(), boost::asio::buffer("a", 1), ec);
    if (ec) return true;  // reset by the server
    // Doubles as the pause between bytes, waiting up to 20 ms for the end of the stream.
    if (client.ClosedByPeer(20ms)) return true;
  }
  return false;
}

class TrickledRequestTest : public ::testing::TestWithParam<TrickleCase> {};

TEST_P(TrickledRequestTest, ClosesAConnectionStillSendingItsRequestAtTheLimit) {
  RunningServer server(Serve(TestRoutes()), {.request_read_timeout = kReadTimeout});
  // The clock starts before connecting, so the measured time includes the server's whole limit and
  // falls short of 300 ms only if the server closes early.
  const auto begun = std::chrono::steady_clock::now();
  RawClient client(server.port());
  EXPECT_TRUE(TrickleUntilClosed(client, GetParam(), 5s));
  EXPECT_GE(std::chrono::steady_clock::now() - begun, kReadTimeout);
  EXPECT_EQ(RawClient(server.port()).Exchange(Get("/fast")).body(), "fast");
}

// None of these can finish in time: 100000 body bytes at one per 20 ms would take 2000 s, and the
// chunk size fffff is 1048575 bytes. In the last case the limit has to apply to the second request
// on the connection.
INSTANTIATE_TEST_SUITE_P(
    Trickled, TrickledRequestTest,
    ::testing::Values(
        TrickleCase{"head", "GET /fast HTTP/1.1\r\nHost: x\r\nX-Test: "},
        TrickleCase{"body", "POST /echo/ HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n"},
        TrickleCase{"chunked body",
                    "POST /echo/ HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
                    "fffff\r\n"},
        TrickleCase{"pipelined after a whole request",
                    Get("/fast") + "GET /fast HTTP/1.1\r\nX-Test: ", 1}),
    [](const ::testing::TestParamInfo<TrickleCase>& info) {
      std::string name(info.param.label);
      for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      }
      return name;
    });

TEST(RequestDeadlineTest, EachRequestSentWithinTheLimitIsServed) {
  RunningServer server(Serve(ReadDeadlineRoutes()), {.request_read_timeout = kReadTimeout});
  RawClient client(server.port());
  // Together the requests take longer than the limit; each one alone less.
  for (int i = 0; i < 3; ++i) {
    client.Send("GET /fast HTTP/1.1\r\n");
    // Each pause is 100 ms, a third of the limit, and falls inside the head. Three rounds sleep
    // 300 ms in total, so a limit that ran for the connection rather than for each request would
    // expire.
    std::this_thread::sleep_for(kReadTimeout / 3);
    client.Send("Host: x\r\n\r\n");
    EXPECT_EQ(client.Read().body(), "fast") << "request " << i;
  }
}

TEST(RequestDeadlineTest, IdleConnectionsOutliveTheLimit) {
  RunningServer server(Serve(ReadDeadlineRoutes()), {.request_read_timeout = kReadTimeout});
  RawClient kept_alive(server.port());
  ASSERT_EQ(kept_alive.Exchange(Get("/fast")).body(), "fast");
  RawClient never_asked(server.port());
  // Waits 900 ms, three times the read limit, on one connection that has been answered and one
  // that has sent nothing. The head and idle limits keep their defaults here, so those must be
  // longer than this wait.
  std::this_thread::sleep_for(3 * kReadTimeout);
  EXPECT_EQ(kept_alive.Exchange(Get("/fast")).body(), "fast");
  EXPECT_EQ(never_asked.Exchange(Get("/fast")).body(), "fast");
}

TEST(RequestDeadlineTest, AnswerSlowerThanTheLimitIsStillSent) {
  RunningServer server(Serve(ReadDeadlineRoutes()), {.request_read_timeout = kReadTimeout});
  RawClient client(server.port());
  // The handler needs 600 ms against a limit of 300 ms, so the read limit must no longer be
  // running once the request is whole. The second exchange shows that the connection is still
  // usable.
  EXPECT_EQ(client.Exchange(Get("/slower")).body(), "slower");
  EXPECT_EQ(client.Exchange(Get("/fast")).body(), "fast");
}

// Short limits for the head and for a kept-alive connection's wait, under a
// long one for the whole request, so that only they can close a connection
// within the tests' few seconds.
constexpr auto kHeadTimeout = 300ms;
// Must stay above 3 * kHeadTimeout = 900 ms, since a test below sleeps that long on an idle
// connection and expects it still open.
constexpr auto kIdleTimeout = 1500ms;
const ServerOptions kShortWaits = {.request_read_timeout = 60s,
                                   .request_head_timeout = kHeadTimeout,
                                   .idle_timeout = kIdleTimeout};

struct SilentCase {
  std::string_view label;
  std::string sent;  // before the client falls silent
};

class HeadTimeoutTest : public ::testing::TestWithParam<SilentCase> {};

// Covers a connection that sends nothing and one that stops partway through its head. Neither may
// get an answer before the close, since ClosedByPeer needs the stream to hold nothing but its end.
TEST_P(HeadTimeoutTest, NewConnectionWithoutAWholeHeadIsClosedAtTheHeadLimit) {
  RunningServer server(Serve(TestRoutes()), kShortWaits);
  const auto begun = std::chrono::steady_clock::now();
  RawClient client(server.port());
  if (!GetParam().sent.empty()) client.Send(GetParam().sent);
  EXPECT_TRUE(client.ClosedByPeer(5s));
  EXPECT_GE(std::chrono::steady_clock::now() - begun, kHeadTimeout);
  EXPECT_EQ(RawClient(server.port()).Exchange(Get("/fast")).body(), "fast");
}

INSTANTIATE_TEST_SUITE_P(Cases, HeadTimeoutTest,
                         ::testing::Values(SilentCase{"silent", ""},
                                           SilentCase{"part of a head", "GET /fast HTTP/1.1\r\n"}),
                         [](const ::testing::TestParamInfo<SilentCase>& info) {
                           std::string name(info.param.label);
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

// A kept-alive connection may wait longer than the head limit for its next
// request, but not past the idle limit; once that request has begun, its
// head has the head limit again.
TEST(IdleTimeoutTest, KeptAliveConnectionOutlivesTheHeadLimitAndIsClosedAtTheIdleLimit) {
  RunningServer server(Serve(TestRoutes()), kShortWaits);
  RawClient client(server.port());
  ASSERT_EQ(client.Exchange(Get("/fast")).body(), "fast");
  // 900 ms lies between the two limits, 300 ms and 1500 ms, so the connection stays open only if
  // the head limit is not applied while it is idle.
  std::this_thread::sleep_for(3 * kHeadTimeout);
  // The idle limit runs from the end of the server's answer, which comes
  // after the request was sent and before the client has read it.
  const auto sent = std::chrono::steady_clock::now();
  ASSERT_EQ(client.Exchange(Get("/fast")).body(), "fast");
  EXPECT_TRUE(client.ClosedByPeer(5s));
  EXPECT_GE(std::chrono::steady_clock::now() - sent, kIdleTimeout);
}

TEST(IdleTimeoutTest, NextHeadOfAKeptAliveConnectionHasTheHeadLimit) {
  RunningServer server(Serve(TestRoutes()), kShortWaits);
  RawClient client(server.port());
  ASSERT_EQ(client.Exchange(Get("/fast")).body(), "fast");
  client.Send("GET /fast HTTP/1.1\r\n");
  const auto begun = std::chrono::steady_clock::now();
  // The wait is 1500 - 200 = 1300 ms, short of the idle limit, so a close seen here has to come
  // from the 300 ms head limit that the begun request set going.
  EXPECT_TRUE(client.ClosedByPeer(kIdleTimeout - 200ms));
  EXPECT_GE(std::chrono::steady_clock::now() - begun, kHeadTimeout);
}

TEST(ServerShutdownTest, ClosesIdleConnectionsAndStopsAccepting) {
  RunningServer server(Serve(TestRoutes()));
  RawClient idle(server.port());
  ASSERT_EQ(idle.Exchange(Get("/fast")).result_int(), 200);
  RawClient never_asked(server.port());

  // Both kinds of idle connection are open: one that has been answered and one that never sent a
  // request. Neither may make the shutdown run into its deadline.
  const ShutdownResult result = server.Shutdown(10s);
  EXPECT_EQ(result.outcome, ShutdownOutcome::kStopped) << result.message;
  EXPECT_TRUE(idle.ClosedByPeer());
  EXPECT_TRUE(never_asked.ClosedByPeer());
  EXPECT_TRUE(server.ServeResult().ok());
  EXPECT_THROW(RawClient{server.port()}, boost::system::system_error);
}

// A request that is already there when the server starts waiting on its
// connection can leave the I/O threads a second, late report that the
// connection is readable; it arrives once the request is answered and the
// connection waits again, with nothing to read. Such a connection is still
// idle and a shutdown must close it at once. A burst of connections that send
// as soon as they connect, served by many I/O threads, makes late reports
// likely in every round.
TEST(ServerShutdownTest, KeptAliveConnectionsWokenWithNothingToReadAreClosedAsIdle) {
  constexpr int kRounds = 10;
  constexpr int kConnections = 150;
  constexpr unsigned kIoThreads = 8;
  const std::string request = Get("/fast");
  for (int round = 0; round < kRounds; ++round) {
    RunningServer server(Serve(TestRoutes()), {.io_threads = kIoThreads});
    // Used only for blocking calls, so it is never run. It is declared before the sockets because
    // they must be destroyed first.
    boost::asio::io_context io;
    const tcp::endpoint endpoint(boost::asio::ip::make_address("127.0.0.1"),
                                 static_cast<unsigned short>(server.port()));
    std::vector<tcp::socket> clients;
    clients.reserve(kConnections);
    for (int i = 0; i < kConnections; ++i) {
      clients.emplace_back(io);
      clients.back().connect(endpoint);
      boost::asio::write(clients.back(), boost::asio::buffer(request));
    }
    // Reading every answer first means that no request is pending when the shutdown starts. Each
    // socket sent one request, so a fresh buffer for each loses no bytes.
    for (tcp::socket& client : clients) {
      boost::beast::flat_buffer buffer;
      Response response;
      beast_http::read(client, buffer, response);
      ASSERT_EQ(response.result_int(), 200);
    }

    // A connection wrongly held to be busy would keep the shutdown waiting the full 2 s and give
    // kDeadlineExceeded. The assertion stops the test at the first such round.
    const ShutdownResult result = server.Shutdown(2s);
    ASSERT_EQ(result.outcome, ShutdownOutcome::kStopped)
        << "round " << round << ": " << result.message;
  }
}

TEST(ServerShutdownTest, RequestInFlightFinishesWithinTheDeadline) {
  Mux mux;
  std::promise<void> started;
  (void)mux.Handle("/slow", RunOnOwnThread([&](ResponseWriter& w, const Request&) {
                     started.set_value();
                     std::this_thread::sleep_for(200ms);
                     w.Write("finished");
                   }));
  RunningServer server(Serve(std::move(mux)));
  RawClient client(server.port());
  client.Send(Get("/slow"));
  ASSERT_EQ(started.get_future().wait_for(10s), std::future_status::ready);

  // The handler has started but sleeps for 200 ms, well within the ten seconds. Shutdown blocks
  // this thread, so the answer is read only afterwards from what the socket has received.
  const ShutdownResult result = server.Shutdown(10s);
  EXPECT_EQ(result.outcome, ShutdownOutcome::kStopped) << result.message;
  const Response response = client.Read();
  EXPECT_EQ(response.body(), "finished");
  // The request did not ask for the close; the server announces it because it is shutting down.
  EXPECT_EQ(FieldOf(response, beast_http::field::connection), "close");
  EXPECT_TRUE(client.ClosedByPeer());
}

TEST(ServerShutdownTest, RequestOutlivingTheDeadlineIsReported) {
  Mux mux;
  std::promise<void> started;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  (void)mux.Handle("/stuck",
                   RunOnOwnThread([&started, released](ResponseWriter& w, const Request&) {
                     started.set_value();
                     // Bounded, so the handler's thread ends by itself even if it is never
                     // released.
                     released.wait_for(30s);
                     w.Write("late");
                   }));
  RunningServer server(Serve(std::move(mux)));
  RawClient client(server.port());
  client.Send(Get("/stuck"));
  ASSERT_EQ(started.get_future().wait_for(10s), std::future_status::ready);

  const auto begun = std::chrono::steady_clock::now();
  const ShutdownResult result = server.Shutdown(100ms);
  EXPECT_EQ(result.outcome, ShutdownOutcome::kDeadlineExceeded);
  EXPECT_FALSE(result.message.empty());
  // Shutdown has to give the request its whole 100 ms before giving up, but must not wait for the
  // handler; ten seconds is a loose upper bound.
  EXPECT_GE(std::chrono::steady_clock::now() - begun, 100ms);
  EXPECT_LT(std::chrono::steady_clock::now() - begun, 10s);
  release.set_value();
}

TEST(ServerShutdownTest, HandlerOutlivingTheServerDoesNoHarm) {
  // These promises live outside the inner block because the handler refers to them after the
  // server is destroyed.
  std::promise<void> started;
  std::promise<void> release;
  std::promise<void> returned;
  std::shared_future<void> released = release.get_future().share();
  {
    Mux mux;
    (void)mux.Handle("/stuck", RunOnOwnThread([&, released](ResponseWriter& w, const Request& r) {
                       started.set_value();
                       released.wait();
                       // The writer and request are still there to use.
                       w.Write(r.path);
                       returned.set_value();
                     }));
    RunningServer server(Serve(std::move(mux)));
    RawClient client(server.port());
    client.Send(Get("/stuck"));
    ASSERT_EQ(started.get_future().wait_for(10s), std::future_status::ready);
    // The request is still stuck when the block ends, so the client and then the server are
    // destroyed under a running handler.
    EXPECT_EQ(server.Shutdown(50ms).outcome, ShutdownOutcome::kDeadlineExceeded);
  }
  // Only now may the handler go on, with the server already gone. The promise it sets after its
  // Write shows that it got through.
  release.set_value();
  EXPECT_EQ(returned.get_future().wait_for(10s), std::future_status::ready);
}

TEST(ServerShutdownTest, ClientLeavingDuringADeferredAnswerStillEndsTheExchange) {
  Mux mux;
  std::promise<void> started;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  (void)mux.Handle("/stuck",
                   RunOnOwnThread([&started, released](ResponseWriter& w, const Request&) {
                     started.set_value();
                     released.wait();
                     w.Write("nobody listens");
                   }));
  RunningServer server(Serve(std::move(mux)));
  {
    RawClient client(server.port());
    client.Send(Get("/stuck"));
    // The client must leave only after the handler has started, or the server might see the close
    // before it has a deferred answer to deliver.
    ASSERT_EQ(started.get_future().wait_for(10s), std::future_status::ready);
  }
  release.set_value();
  // The write to the departed client may fail, and the exchange must still count as ended; if it
  // did not, the shutdown would run into its deadline.
  const ShutdownResult result = server.Shutdown(10s);
  EXPECT_EQ(result.outcome, ShutdownOutcome::kStopped) << result.message;
}

TEST(ServerLifecycleTest, ShutdownBeforeServingEndsListenAndServeAtOnce) {
  Server server("127.0.0.1:0", [](ResponseWriter&, const Request&) {});
  // The server has to remember this early shutdown: ListenAndServe runs on the test's own thread
  // and would otherwise block it.
  EXPECT_EQ(server.Shutdown(1s).outcome, ShutdownOutcome::kStopped);
  EXPECT_TRUE(server.ListenAndServe().ok());
}

TEST(ServerLifecycleTest, ListeningOnATakenPortFails) {
  RunningServer first(Serve(TestRoutes()));
  // Reuses the port the system chose for the first server, so it is certain to be taken while that
  // server lives.
  const std::string address = "127.0.0.1:" + std::to_string(first.port());
  Server second(address, [](ResponseWriter&, const Request&) {});
  const Status status = second.ListenAndServe();
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message, "listen tcp " + address + ": bind: address already in use");
  EXPECT_EQ(second.Shutdown(1s).outcome, ShutdownOutcome::kStopped);
}

TEST(ServerLifecycleTest, ServeBeforeListenIsAnError) {
  Server server("127.0.0.1:0", [](ResponseWriter&, const Request&) {});
  EXPECT_FALSE(server.Serve().ok());
  // The address asks for port 0, and no real port is known until Listen has bound one.
  EXPECT_EQ(server.local_port(), 0);
}

}  // namespace
}  // namespace fathomly::http
