#include "http/request_parser.h"

#include <gtest/gtest.h>

#include <boost/asio/buffer.hpp>
#include <string>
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

}  // namespace
}  // namespace fathomly::http
