#include "http/request_parser.h"

#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>

namespace fathomly::http {
namespace {

namespace beast_http = boost::beast::http;

// Beast reads a field continued on the next line (obs-fold) as one value
// and hands over no sign of it. The name it hands over is where the field
// line starts in the input, which Beast has read past the line's end and
// one byte further: that byte starts a continuation when it is SP or HTAB.
// A lone LF cannot come before the line's end, as Beast refuses one.
bool IsFolded(std::string_view name) {
  const char* at = name.data() + name.size();
  while (*at != '\n') ++at;
  return at[1] == ' ' || at[1] == '\t';
}

}  // namespace

RequestParser::RequestParser() {
  header_limit(kMaxRequestHeadBytes);
  body_limit(kMaxRequestBodyBytes);
}

void RequestParser::on_request_impl(Verb method, std::string_view method_text,
                                    std::string_view target, int version, ErrorCode&) {
  request_.method = std::string(method_text);
  request_.target = std::string(target);
  request_.version = version >= 11 ? 11 : 10;
  is_head_ = method == Verb::head;
}

void RequestParser::on_response_impl(int, std::string_view, int, ErrorCode&) {}

void RequestParser::on_field_impl(Field name, std::string_view name_text, std::string_view value,
                                  ErrorCode& ec) {
  if (is_header_done()) {  // a trailer field: its name, value, ": " and CRLF
    ec = CountFraming(name_text.size() + value.size() + 4);
    if (ec) return;
  }
  if (IsFolded(name_text)) {
    ec = beast_http::error::bad_value;
    return;
  }
  if (name == Field::host) ++host_fields_;
  if (name == Field::content_length) has_content_length_ = true;
  if (name == Field::transfer_encoding) {
    ec = CheckTransferEncoding(value);
    if (ec) return;
    has_transfer_encoding_ = true;
  }
  if (name == Field::expect && request_.version >= 11 &&
      boost::beast::iequals(value, "100-continue")) {
    expects_continue_ = true;
  }
  request_.header.Add(name_text, std::string(value));
}

void RequestParser::on_header_impl(ErrorCode& ec) {
  // Beast refuses the two together in either order already; checked here
  // as well, for the framing does not rest on that.
  if (has_transfer_encoding_ && has_content_length_) {
    ec = beast_http::error::bad_transfer_encoding;
  } else if (host_fields_ > 1 || (request_.version >= 11 && host_fields_ == 0)) {
    ec = beast_http::error::bad_field;
  }
}

RequestParser::ErrorCode RequestParser::CheckTransferEncoding(std::string_view value) const {
  // Only a single "chunked" says where the body ends: any other coding
  // would leave its body to be read as the next request. HTTP/1.0 has no
  // transfer codings at all.
  if (has_transfer_encoding_ || request_.version < 11 || !boost::beast::iequals(value, "chunked")) {
    return beast_http::error::bad_transfer_encoding;
  }
  return {};
}

void RequestParser::on_body_init_impl(const boost::optional<std::uint64_t>& content_length,
                                      ErrorCode&) {
  if (content_length) {
    request_.body.reserve(
        static_cast<std::size_t>(std::min<std::uint64_t>(*content_length, kMaxRequestBodyBytes)));
  }
}

std::size_t RequestParser::on_body_impl(std::string_view body, ErrorCode&) {
  request_.body.append(body);
  return body.size();
}

void RequestParser::on_chunk_header_impl(std::uint64_t, std::string_view extensions,
                                         ErrorCode& ec) {
  ec = CountFraming(extensions.size());
}

RequestParser::ErrorCode RequestParser::CountFraming(std::size_t bytes) {
  framing_bytes_ += bytes;
  if (framing_bytes_ > kMaxChunkFramingBytes) return beast_http::error::body_limit;
  return {};
}

std::size_t RequestParser::PutBody(std::string_view buffered, ErrorCode& ec) {
  ec = {};
  std::size_t used = 0;
  while (!is_done() && used < buffered.size()) {
    // The parser sees at most the cap at once, however much has arrived, so
    // that a line it cannot finish within the cap is refused the same way
    // whether it came in one read or in many.
    const std::string_view window = buffered.substr(used, kMaxChunkFramingBytes);
    const std::size_t taken = put(boost::asio::buffer(window.data(), window.size()), ec);
    used += taken;
    if (ec == beast_http::error::need_more) {
      ec = {};
      if (taken > 0) continue;
      // Nothing taken: the window holds the start of a line, or of the
      // trailer section, that has not ended yet.
      if (window.size() == kMaxChunkFramingBytes) ec = beast_http::error::body_limit;
      break;
    }
    if (ec || taken == 0) break;
  }
  return used;
}

std::size_t RequestParser::on_chunk_body_impl(std::uint64_t, std::string_view body, ErrorCode&) {
  request_.body.append(body);
  return body.size();
}

void RequestParser::on_finish_impl(ErrorCode&) {}

}  // namespace fathomly::http
