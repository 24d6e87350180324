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
//
// A chunked body's framing is bounded as its head is: chunk extensions and
// trailer fields together may take kMaxChunkFramingBytes in a request, and
// each chunk line, and the trailer section, must arrive whole within that
// many bytes (PutBody). Past either, the answer is 413.

#include <boost/beast/http/basic_parser.hpp>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "http/handler.h"

namespace fathomly::http {

// Largest request head (request line and fields) the server reads; a bigger
// one is answered with 431. 1 MiB of fields plus room for the request line.
inline constexpr std::uint32_t kMaxRequestHeadBytes = (1u << 20) + 4096;
// Largest request body; a bigger one is answered with 413.
inline constexpr std::uint64_t kMaxRequestBodyBytes = 1u << 20;
// Largest total of a chunked body's bytes that are not data: the chunk
// extensions and the trailer fields of one request together. It is also the
// most that waits unparsed for the end of one chunk line or of the trailer
// section, which Beast's parser takes only whole and would otherwise wait
// for without end, buffering all of it. No route reads a body, and no
// scraper sends extensions or trailers; Go's server refuses chunk lines
// longer than 4 KiB. 8 KiB leaves room for a trailer section as well.
inline constexpr std::size_t kMaxChunkFramingBytes = 8 * 1024;

class RequestParser : public boost::beast::http::basic_parser<true> {
 public:
  using ErrorCode = boost::beast::error_code;

  RequestParser();

  // Filled in as the parser goes; path and raw_query are left to the caller.
  Request& request() { return request_; }
  bool is_head_request() const { return is_head_; }
  // The client waits for "100 Continue" before it sends the body.
  bool expects_continue() const { return expects_continue_; }

  // Parses what has arrived of the body, once the head is done: `buffered`
  // is what the last call left unconsumed with the bytes read since. Returns
  // how many bytes it consumed; ec is set on a parse error, and is
  // error::body_limit also when an unfinished chunk line or trailer section
  // fills kMaxChunkFramingBytes. The caller keeps what is left and never
  // needs to hold more than kMaxChunkFramingBytes of it.
  std::size_t PutBody(std::string_view buffered, ErrorCode& ec);

 private:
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
  // Counts bytes of chunked framing that are not data; an error past the cap.
  ErrorCode CountFraming(std::size_t bytes);

  Request request_;
  bool is_head_ = false;
  bool expects_continue_ = false;
  int host_fields_ = 0;
  bool has_transfer_encoding_ = false;
  bool has_content_length_ = false;
  std::size_t framing_bytes_ = 0;  // chunk extensions and trailer fields so far
};

}  // namespace fathomly::http
