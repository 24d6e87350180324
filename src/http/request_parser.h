#pragma once
// Reads one request straight into a Request. Beast's own message type caps
// each field at 64 KiB; this one holds fields of any size up to the limit
// on the whole head, as clients may expect.
//
// Framing that two readers could take two ways is an error, which the
// session answers with 400 and a closed connection: a Transfer-Encoding
// other than a single "chunked" (and any in HTTP/1.0), Transfer-Encoding
// with Content-Length, a field folded over several lines, and an HTTP/1.1
// request without exactly one Host (HTTP/1.0 may leave it out).

#include <boost/beast/http/basic_parser.hpp>
#include <cstdint>

#include "http/handler.h"

namespace fathomly::http {

// Largest request head (request line and fields) the server reads; a bigger
// one is answered with 431. 1 MiB of fields plus room for the request line.
inline constexpr std::uint32_t kMaxRequestHeadBytes = (1u << 20) + 4096;
// Largest request body; a bigger one is answered with 413.
inline constexpr std::uint64_t kMaxRequestBodyBytes = 1u << 20;

class RequestParser : public boost::beast::http::basic_parser<true> {
 public:
  RequestParser();

  // Filled in as the parser goes; path and raw_query are left to the caller.
  Request& request() { return request_; }
  bool is_head_request() const { return is_head_; }
  // The client waits for "100 Continue" before it sends the body.
  bool expects_continue() const { return expects_continue_; }

 private:
  using ErrorCode = boost::beast::error_code;
  using Verb = boost::beast::http::verb;
  using Field = boost::beast::http::field;

  void on_request_impl(Verb method, std::string_view method_text, std::string_view target,
                       int version, ErrorCode& ec) override;
  void on_response_impl(int status, std::string_view reason, int version, ErrorCode& ec) override;
  void on_field_impl(Field name, std::string_view name_text, std::string_view value,
                     ErrorCode& ec) override;
  void on_header_impl(ErrorCode& ec) override;
  void on_body_init_impl(const boost::optional<std::uint64_t>& content_length,
                         ErrorCode& ec) override;
  std::size_t on_body_impl(std::string_view body, ErrorCode& ec) override;
  void on_chunk_header_impl(std::uint64_t size, std::string_view extensions,
                            ErrorCode& ec) override;
  std::size_t on_chunk_body_impl(std::uint64_t remain, std::string_view body,
                                 ErrorCode& ec) override;
  void on_finish_impl(ErrorCode& ec) override;

  // An error for a framing field that is not a plain "chunked".
  ErrorCode CheckTransferEncoding(std::string_view value) const;

  Request request_;
  bool is_head_ = false;
  bool expects_continue_ = false;
  int host_fields_ = 0;
  bool has_transfer_encoding_ = false;
  bool has_content_length_ = false;
};

}  // namespace fathomly::http
