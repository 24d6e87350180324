/*
 * Checks how a handler's answer becomes the message that goes on the wire. The table cases fill a
 * ResponseWriter, pass it with a ResponseContext to MakeWireResponse, and compare the framing:
 * Content-Length, body and the text of the header block. The remaining tests cover the Date field,
 * the ready-made refusals, and how a handler's own Connection fields ask for a close.
 */
#include "http/wire_response.h"

#include <gtest/gtest.h>

#include <boost/beast/http/field.hpp>
#include <boost/beast/http/write.hpp>
#include <regex>
#include <sstream>
#include <vector>

namespace fathomly::http {
namespace {

namespace beast_http = boost::beast::http;

struct Field {
  std::string name;
  std::string value;
};

// Cases are written by position, so a new or moved field shifts the meaning of each row in the
// table below. The views point at string literals, which outlive the parameters that the test
// framework stores until the tests run.
struct WireCase {
  std::string_view label;
  int status;
  std::vector<Field> handler_fields;
  std::string_view handler_body;
  ResponseContext context;
  // Expected: the Content-Length field ("" = absent), the body sent, and the
  // whole header block must contain / must not contain these texts.
  std::string_view content_length;
  // Differs from `handler_body` where the answer may carry none: for HEAD, 204 and 304.
  std::string_view body;
  std::vector<std::string_view> present;
  std::vector<std::string_view> absent;
};

// Serializes the status line and the fields without the body, so a text searched for in the result
// cannot be found in the body by accident.
std::string HeaderBlock(const WireResponse& response) {
  std::ostringstream out;
  out << response.base();
  return out.str();
}

class WireResponseTest : public ::testing::TestWithParam<WireCase> {};

// The length follows what the handler wrote: "abc" sent with a Content-Length of 999 goes out with
// 3. HEAD is the exception in two ways: "hello" is counted as 5 but not sent, and with nothing
// written the handler's own 42 stands. For 204 and 304 both the body and the length disappear.
TEST_P(WireResponseTest, FramesTheHandlersAnswer) {
  const WireCase& c = GetParam();
  ResponseWriter w;
  for (const Field& field : c.handler_fields) w.header().Add(field.name, field.value);
  w.WriteHeader(c.status);
  w.Write(c.handler_body);

  const WireResponse response = MakeWireResponse(w, c.context);
  const std::string head = HeaderBlock(response);
  // Beast gives an empty string for a field that is not there, which is why "" in the table can
  // stand for an absent length.
  EXPECT_EQ(std::string(response[beast_http::field::content_length]), c.content_length) << head;
  EXPECT_EQ(response.body(), c.body);
  // The search covers the status line too. A text that ends in a line break also pins the end of
  // the value, so extra characters after it would fail the case.
  for (const std::string_view text : c.present) {
    EXPECT_NE(head.find(text), std::string::npos) << "missing \"" << text << "\" in\n" << head;
  }
  for (const std::string_view text : c.absent) {
    EXPECT_EQ(head.find(text), std::string::npos) << "unexpected \"" << text << "\" in\n" << head;
  }
}

// Beast writes the version as major times ten plus minor, so 11 is HTTP/1.1 and 10 is HTTP/1.0.
const ResponseContext kGet{.head = false, .version = 11, .keep_alive = true};
const ResponseContext kHead{.head = true, .version = 11, .keep_alive = true};

// A carriage return and a line feed in a value each become a space, so "a\r\nX-Injected: 1" stays
// one field with two spaces after the "a". Status 42 is not a possible one and turns into 500,
// while 599 is kept and gets a made-up reason text. The Connection field appears only where the
// choice departs from the version's default: "close" on 1.1, "keep-alive" on 1.0, and none in the
// kept-alive "plain" case.
INSTANTIATE_TEST_SUITE_P(
    Cases, WireResponseTest,
    ::testing::Values(WireCase{"plain",
                               200,
                               {{"Content-Type", "text/plain"}},
                               "hello",
                               kGet,
                               "5",
                               "hello",
                               {"HTTP/1.1 200 OK\r\n", "Content-Type: text/plain\r\n"},
                               {"Connection"}},
                      WireCase{"empty body still framed", 200, {}, "", kGet, "0", "", {}, {}},
                      WireCase{"head keeps GET's length", 200, {}, "hello", kHead, "5", "", {}, {}},
                      WireCase{"head states a length it did not write",
                               200,
                               {{"Content-Length", "42"}},
                               "",
                               kHead,
                               "42",
                               "",
                               {},
                               {}},
                      WireCase{"handler's length is replaced",
                               200,
                               {{"Content-Length", "999"}},
                               "abc",
                               kGet,
                               "3",
                               "abc",
                               {},
                               {"999"}},
                      WireCase{"no content has no body",
                               204,
                               {},
                               "dropped",
                               kGet,
                               "",
                               "",
                               {"HTTP/1.1 204 No Content\r\n"},
                               {}},
                      WireCase{
                          "not modified has no body", 304, {}, "dropped", kGet, "", "", {}, {}},
                      WireCase{"line breaks cannot start a field",
                               200,
                               {{"X-Note", "a\r\nX-Injected: 1"}},
                               "",
                               kGet,
                               "0",
                               "",
                               {"X-Note: a  X-Injected: 1\r\n"},
                               {"\r\nX-Injected"}},
                      WireCase{"invalid field names are dropped",
                               200,
                               {{"Bad Name", "x"}, {"", "y"}},
                               "",
                               kGet,
                               "0",
                               "",
                               {},
                               {"Bad Name"}},
                      WireCase{"chunking is the server's business",
                               200,
                               {{"Transfer-Encoding", "chunked"}},
                               "abc",
                               kGet,
                               "3",
                               "abc",
                               {},
                               {"chunked"}},
                      WireCase{"the handler's own date stays",
                               200,
                               {{"Date", "Thu, 01 Jan 1970 00:00:00 GMT"}},
                               "",
                               kGet,
                               "0",
                               "",
                               {"Date: Thu, 01 Jan 1970 00:00:00 GMT\r\n"},
                               {}},
                      WireCase{"impossible status",
                               42,
                               {},
                               "",
                               kGet,
                               "0",
                               "",
                               {"HTTP/1.1 500 Internal Server Error\r\n"},
                               {}},
                      WireCase{"unregistered status",
                               599,
                               {},
                               "",
                               kGet,
                               "0",
                               "",
                               {"HTTP/1.1 599 status code 599\r\n"},
                               {}},
                      WireCase{"closing 1.1",
                               200,
                               {},
                               "",
                               ResponseContext{.head = false, .version = 11, .keep_alive = false},
                               "0",
                               "",
                               {"Connection: close\r\n"},
                               {}},
                      WireCase{"kept-alive 1.0",
                               200,
                               {},
                               "",
                               ResponseContext{.head = false, .version = 10, .keep_alive = true},
                               "0",
                               "",
                               {"HTTP/1.0 200 OK\r\n", "Connection: keep-alive\r\n"},
                               {}}),
    [](const ::testing::TestParamInfo<WireCase>& info) {
      // GoogleTest accepts only letters, digits and underscores in a parameter's name, so "closing
      // 1.1" becomes "closing_1_1". Names must also be unique, so two labels may not differ in
      // punctuation alone.
      std::string name(info.param.label);
      for (char& c : name) {
        // The cast matters because isalnum is undefined for a negative char other than EOF.
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      }
      return name;
    });

TEST(WireResponseDateTest, EveryAnswerCarriesAnHTTPDate) {
  // Nothing is written or set here, so the date has to come from MakeWireResponse; the table
  // covers a handler that sets its own.
  ResponseWriter w;
  const WireResponse response = MakeWireResponse(w, kGet);
  const std::regex http_date(
      R"((Mon|Tue|Wed|Thu|Fri|Sat|Sun), \d\d (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \d{4} \d\d:\d\d:\d\d GMT)");
  // regex_match must cover the whole value, so a missing date, read as an empty string, fails as
  // well. Only the form is checked, not whether the weekday fits the date.
  EXPECT_TRUE(std::regex_match(std::string(response[beast_http::field::date]), http_date))
      << response[beast_http::field::date];
}

// The body repeats the status and its reason, and a detail, if given, follows after a colon. "400
// Bad Request" is 3 + 1 + 11 = 15 characters, hence the length.
TEST(RefusalTest, PlainTextAndClose) {
  const WireResponse plain = MakeRefusal(400);
  EXPECT_EQ(plain.body(), "400 Bad Request");
  EXPECT_EQ(plain[beast_http::field::content_type], "text/plain; charset=utf-8");
  EXPECT_EQ(plain[beast_http::field::connection], "close");
  EXPECT_EQ(plain[beast_http::field::content_length], "15");

  EXPECT_EQ(MakeRefusal(505, "unsupported protocol version").body(),
            "505 HTTP Version Not Supported: unsupported protocol version");
}

// The token is compared whole and without regard to case: "CLOSE" after a comma counts, "closed"
// does not. Spaces around it are ignored.
TEST(HandlerClosesConnectionTest, LooksForTheCloseToken) {
  const struct {
    std::vector<std::string> values;
    bool closes;
  } cases[] = {
      {{}, false},
      {{"close"}, true},
      {{"Keep-Alive, CLOSE"}, true},
      {{"keep-alive"}, false},
      {{"closed"}, false},
      {{"upgrade", " close "}, true},
  };
  for (const auto& c : cases) {
    ResponseWriter w;
    // Each value becomes a Connection field of its own, so the last case shows that a "close" is
    // found beyond the first field.
    for (const std::string& value : c.values) w.header().Add("Connection", value);
    EXPECT_EQ(HandlerClosesConnection(w), c.closes) << ::testing::PrintToString(c.values);
  }
}

}  // namespace
}  // namespace fathomly::http
