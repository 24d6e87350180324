#include "http/request_parser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace fathomly::http {
namespace {

// Feeds the pieces one after another as reads from a socket would bring
// them, keeping what the parser has not consumed yet.
bool ParseInPieces(RequestParser& parser, const std::vector<std::string>& pieces) {
  std::string pending;
  for (const std::string& piece : pieces) {
    pending += piece;
    boost::beast::error_code ec;
    const std::size_t used = parser.put(boost::asio::buffer(pending), ec);
    pending.erase(0, used);
    if (ec && ec != boost::beast::http::error::need_more) return false;
    // The parser may take several steps out of one piece.
    while (!ec && !pending.empty() && !parser.is_done()) {
      const std::size_t more = parser.put(boost::asio::buffer(pending), ec);
      pending.erase(0, more);
      if (ec && ec != boost::beast::http::error::need_more) return false;
      if (more == 0) break;
    }
  }
  return parser.is_done();
}

// The end of a chunked body may come a byte or two at a time. With
// assertions on, Boost 1.74's parser asserted on this valid input; the
// handler in src/boost_assert lets that one assertion pass.
TEST(RequestParserTest, ChunkedBodyWhoseLastLinesComeInPiecesIsRead) {
  const std::vector<std::vector<std::string>> splits = {
      {"0\r\n", "\r", "\n"},
      {"5\r\nhello\r\n0\r\n", "\r\n"},
      {"5\r\nhello\r\n", "0\r\n", "\r", "\n"},
      {"5\r\nhello\r\n0\r\n\r\n"},
  };
  for (const auto& body : splits) {
    RequestParser parser;
    parser.eager(true);
    std::vector<std::string> pieces = {
        "POST /upload HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n"};
    pieces.insert(pieces.end(), body.begin(), body.end());
    std::string joined;
    for (const auto& piece : body) joined += piece;
    ASSERT_TRUE(ParseInPieces(parser, pieces)) << joined;
    EXPECT_EQ(parser.request().body, joined.find("hello") == std::string::npos ? "" : "hello");
  }
}

// A chunked body after its head, and what the parser makes of it.
struct ChunkedCase {
  const char* label;
  std::string body;
  bool accepted;
  std::string data = "hello";  // the body's data, when accepted
};

std::string Repeat(std::string_view text, int times) {
  std::string repeated;
  for (int i = 0; i < times; ++i) repeated += text;
  return repeated;
}

// The body as the session reads it: PutBody over what is buffered, each
// read adding at most `piece` bytes and never more than the cap on chunked
// framing allows the buffer to hold. Returns the error PutBody gave, or
// need_more when the bytes ended before the body did.
boost::beast::error_code ReadChunkedBody(RequestParser& parser, const std::string& body,
                                         std::size_t piece) {
  std::string pending;
  std::size_t offered = 0;
  for (;;) {
    boost::beast::error_code ec;
    pending.erase(0, parser.PutBody(pending, ec));
    if (ec || parser.is_done()) return ec;
    EXPECT_LT(pending.size(), kMaxChunkFramingBytes);
    if (offered == body.size()) return boost::beast::http::error::need_more;
    const std::size_t more =
        std::min({piece, body.size() - offered, kMaxChunkFramingBytes - pending.size()});
    pending.append(body, offered, more);
    offered += more;
  }
}

class ChunkedFramingTest : public ::testing::TestWithParam<ChunkedCase> {};

// Extensions and trailers are refused past the cap whether the bytes come
// all at once or a few at a time, and an unfinished line is refused once it
// fills the cap rather than buffered on.
TEST_P(ChunkedFramingTest, FramingOverTheCapIsRefusedHoweverItArrives) {
  const ChunkedCase& c = GetParam();
  for (const std::size_t piece :
       {std::size_t{1}, std::size_t{7}, std::size_t{4096}, c.body.size()}) {
    RequestParser parser;
    boost::beast::error_code ec;
    const std::string head =
        "POST /upload HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n";
    ASSERT_EQ(parser.put(boost::asio::buffer(head), ec), head.size());
    ASSERT_FALSE(ec);
    ec = ReadChunkedBody(parser, c.body, piece);
    if (c.accepted) {
      EXPECT_FALSE(ec) << "read " << piece << " at a time: " << ec.message();
      EXPECT_TRUE(parser.is_done());
      EXPECT_EQ(parser.request().body, c.data);
    } else {
      EXPECT_EQ(ec, boost::beast::http::error::body_limit)
          << "read " << piece << " at a time: " << ec.message();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChunkedFramingTest,
    ::testing::Values(
        ChunkedCase{"extension within the cap",
                    "5;name=" + std::string(4000, 'v') + "\r\nhello\r\n0\r\n\r\n", true},
        ChunkedCase{"extension over the cap",
                    "5;name=" + std::string(9000, 'v') + "\r\nhello\r\n0\r\n\r\n", false},
        ChunkedCase{"extension that never ends", "5;name=" + std::string(100000, 'v'), false},
        ChunkedCase{"extensions adding up over the cap",
                    Repeat("1;e=" + std::string(500, 'x') + "\r\na\r\n", 20) + "0\r\n\r\n", false},
        ChunkedCase{"chunk size padded with zeros over the cap",
                    std::string(9000, '0') + "5\r\nhello\r\n0\r\n\r\n", false},
        ChunkedCase{"trailers within the cap",
                    "5\r\nhello\r\n0\r\nX-Trailer: " + std::string(4000, 't') + "\r\n\r\n", true},
        ChunkedCase{"trailers over the cap",
                    "5\r\nhello\r\n0\r\n" +
                        Repeat("X-Trailer: " + std::string(1000, 't') + "\r\n", 10) + "\r\n",
                    false},
        ChunkedCase{"trailers that never end",
                    "5\r\nhello\r\n0\r\n" + Repeat("X-Trailer: t\r\n", 10000), false},
        ChunkedCase{"data is not framing",
                    Repeat("400\r\n" + std::string(1024, 'd') + "\r\n", 100) + "0\r\n\r\n", true,
                    Repeat(std::string(1024, 'd'), 100)}),
    [](const ::testing::TestParamInfo<ChunkedCase>& info) {
      std::string name(info.param.label);
      for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      }
      return name;
    });

}  // namespace
}  // namespace fathomly::http
