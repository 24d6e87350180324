#include "https/http_exchange.h"

#include <array>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace fathomly::https {
namespace {

namespace http = boost::beast::http;

// The status line and headers of an answer, and any one line of its framing
// (a chunk's size line, a trailer), are at most this long.
constexpr std::size_t kMaxHeaderBytes = 64 * 1024;

// Beast's string body, except that it does not reserve the announced
// Content-Length before the body arrives: a server may announce more than
// the memory there is, and reserving that throws std::bad_alloc. The body
// grows with the bytes that actually come.
struct ArrivingStringBody : http::string_body {
  class reader : public http::string_body::reader {
   public:
    using http::string_body::reader::reader;
    void init(const boost::optional<std::uint64_t>&, boost::beast::error_code& error) {
      error = {};
    }
  };
};
using Parser = http::response_parser<ArrivingStringBody>;

bool IsSafeHeaderText(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

void StartParser(std::optional<Parser>& parser) {
  parser.emplace();
  parser->eager(true);
  // Refuses an announced Content-Length over the limit at once, and a
  // chunked or close-delimited body as soon as it grows past it.
  parser->body_limit(std::uint64_t{kMaxResponseBodyBytes});
  parser->header_limit(kMaxHeaderBytes);
}

// Boost 1.74's parser checks an announced Content-Length against its body
// limit only when the header arrives without any of the body: checked here
// too, whatever the reads.
bool AnnouncesTooMuch(const Parser& parser) {
  return parser.is_header_done() && parser.content_length() &&
         *parser.content_length() > kMaxResponseBodyBytes;
}

Error BodyTooLarge() {
  return Error{"response body exceeds the " + std::to_string(kMaxResponseBodyBytes >> 20) +
               " MiB limit"};
}

// Reads and parses until the final answer is complete, the stream fails or
// the parser refuses the bytes.
class AnswerReader {
 public:
  AnswerReader(ByteStream& stream, Deadline deadline, const TimeSource& now)
      : stream_(stream), deadline_(deadline), now_(now) {
    StartParser(parser_);
  }

  Result<HTTPResponse> Read(ExchangeOutcome& outcome) {
    outcome.nothing_received = true;
    for (;;) {
      if (const Status parsed = ParsePending(); !parsed.ok()) return Fail(parsed.error());
      if (parser_->is_done()) break;
      // The parser keeps its own limit on the header but none on a chunk's
      // size line, whose bytes would wait here without end.
      if (pending_.size() > kMaxHeaderBytes) {
        return Fail(Error{"malformed HTTP response: a line of framing over 64 KiB"});
      }
      // Checked before every read, not only when the stream has to wait: a
      // server that never pauses must not keep the call going.
      if (now_() >= deadline_) return Fail(Error{kReadTimedOut});
      Result<std::size_t> got = stream_.ReadSome(chunk_.data(), chunk_.size(), deadline_);
      if (!got.ok()) return Fail(got.error());
      if (*got == 0) {
        if (const Status ended = EndOfStream(); !ended.ok()) return Fail(ended.error());
        break;
      }
      outcome.nothing_received = false;
      pending_.append(chunk_.data(), *got);
    }
    HTTPResponse response = Answer();
    outcome.reusable =
        parser_->is_done() && parser_->get().keep_alive() && pending_.empty() && !ended_;
    return response;
  }

 private:
  // Feeds the bytes received so far; an interim answer makes room for the
  // next one.
  Status ParsePending() {
    while (!pending_.empty()) {
      boost::beast::error_code error;
      const std::size_t used = parser_->put(boost::asio::buffer(pending_), error);
      pending_.erase(0, used);
      if (error == http::error::need_more) return {};
      if (error == http::error::body_limit) return BodyTooLarge();
      if (AnnouncesTooMuch(*parser_)) {
        // Refused as announced: whatever of the body came with the head in
        // the same read is dropped, so the answer is the same however the
        // bytes arrived.
        parser_->get().body().clear();
        return BodyTooLarge();
      }
      if (error) return Error{"malformed HTTP response: " + error.message()};
      if (parser_->is_done() && parser_->get().result_int() / 100 == 1) {
        StartParser(parser_);
        if (++interim_answers_ > kMaxInterimAnswers) {
          return Error{"more than " + std::to_string(kMaxInterimAnswers) +
                       " interim (1xx) answers"};
        }
        continue;
      }
      if (parser_->is_done() || used == 0) return {};
    }
    return {};
  }

  // The peer closed: the end of a body that runs to the close, or an
  // answer cut short.
  Status EndOfStream() {
    ended_ = true;
    // Beast's parser takes the end of the stream only after some bytes.
    if (!parser_->got_some()) return Error{"connection closed before an answer arrived"};
    boost::beast::error_code error;
    parser_->put_eof(error);
    if (!error) return {};
    if (parser_->is_header_done()) return Error{"unexpected EOF reading the body"};
    return Error{"connection closed before an answer arrived"};
  }

  Result<HTTPResponse> Fail(const Error& error) {
    // A cut-short interim (1xx) answer is no answer: its head is not final.
    if (!parser_->is_header_done() || parser_->get().result_int() / 100 == 1) return error;
    HTTPResponse response = Answer();
    response.body_read = error;
    return response;
  }

  HTTPResponse Answer() {
    HTTPResponse response;
    response.status_code = parser_->get().result_int();
    response.body = std::move(parser_->get().body());
    return response;
  }

  ByteStream& stream_;
  const Deadline deadline_;
  const TimeSource& now_;
  std::optional<Parser> parser_;
  int interim_answers_ = 0;
  std::string pending_;
  std::array<char, 16 * 1024> chunk_{};
  bool ended_ = false;
};

}  // namespace

Result<std::string> RequestText(const HTTPRequest& request, const URL& url,
                                const std::string& request_target,
                                const std::string& proxy_authorization) {
  std::string text = "GET " + request_target + " HTTP/1.1\r\nHost: " + url.Authority() +
                     "\r\nUser-Agent: fathomly\r\nAccept: */*\r\n";
  if (!proxy_authorization.empty()) text += "Proxy-Authorization: " + proxy_authorization + "\r\n";
  for (const auto& [name, value] : request.headers) {
    if (name.empty() || name.find(':') != std::string::npos || !IsSafeHeaderText(name) ||
        !IsSafeHeaderText(value)) {
      return Error{"invalid header field for \"" + name + "\""};
    }
    text += name + ": " + value + "\r\n";
  }
  return text + "\r\n";
}

Result<HTTPResponse> Exchange(ByteStream& stream, const std::string& request_text,
                              Deadline deadline, ExchangeOutcome& outcome, const TimeSource& now) {
  outcome = ExchangeOutcome{};
  if (const Status written = stream.WriteAll(request_text, deadline); !written.ok()) {
    outcome.nothing_received = true;
    return written.error();
  }
  return AnswerReader(stream, deadline, now).Read(outcome);
}

}  // namespace fathomly::https
