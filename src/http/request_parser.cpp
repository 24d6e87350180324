#include "http/request_parser.h"

#include <algorithm>
#include <boost/beast/core/string.hpp>

namespace fathomly::http {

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
                                  ErrorCode&) {
  if (name == Field::expect && request_.version >= 11 &&
      boost::beast::iequals(value, "100-continue")) {
    expects_continue_ = true;
  }
  request_.header.Add(name_text, std::string(value));
}

void RequestParser::on_header_impl(ErrorCode&) {}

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

void RequestParser::on_chunk_header_impl(std::uint64_t, std::string_view, ErrorCode&) {}

std::size_t RequestParser::on_chunk_body_impl(std::uint64_t, std::string_view body, ErrorCode&) {
  request_.body.append(body);
  return body.size();
}

void RequestParser::on_finish_impl(ErrorCode&) {}

}  // namespace fathomly::http
