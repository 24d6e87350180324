#include "https/h2_connection.h"

#include <array>
#include <cctype>
#include <chrono>
#include <map>
#include <optional>
#include <string_view>

#include "https/http_exchange.h"

namespace fathomly::https {

// The header list of one header block, as HPACK unpacks it, counted as
// SETTINGS_MAX_HEADER_LIST_SIZE counts it (each field's name and value plus
// 32 bytes). The same 64 KiB as an HTTP/1.1 answer's header.
constexpr std::size_t kMaxHeaderListBytes = 64 * 1024;

// Each stream's window: a whole body up to the size limit can come without
// waiting for a window update; the connection's window takes all of a batch.
constexpr std::int32_t kStreamWindow = static_cast<std::int32_t>(kMaxResponseBodyBytes);
constexpr std::int32_t kConnectionWindow = 64 * 1024 * 1024;

// How long the resets of the streams a deadline cut off may take to go out.
constexpr auto kCancelGrace = std::chrono::milliseconds(100);

// Frames gathered for one write: a TLS record's worth.
constexpr std::size_t kGatheredWriteBytes = 16 * 1024;

// A header block continued more often is a peer that never ends one.
constexpr std::size_t kMaxContinuations = 8;

struct H2Connection::Stream {
  std::int32_t id = 0;
  long pending_status = 0;  // :status of the header block being read
  long status = 0;          // the final status, once its header block is complete
  std::size_t header_bytes = 0;
  int interim_answers = 0;
  std::string body;
  std::optional<Error> failure;
  std::optional<std::uint32_t> reset_by_server;  // the code of the server's RST_STREAM
  bool closed = false;
  Clock::time_point finished{};
};

// What the callbacks of one batch work on.
struct H2Connection::Batch {
  std::map<std::int32_t, H2Connection::Stream*> streams;
  int control_frames = 0;
  bool answered_any = false;
  bool goaway = false;
};

namespace {

using Batch = H2Connection::Batch;

Batch& BatchOf(void* user_data) { return *static_cast<Batch*>(user_data); }

H2Connection::Stream* Find(void* user_data, std::int32_t id) {
  const auto found = BatchOf(user_data).streams.find(id);
  return found == BatchOf(user_data).streams.end() ? nullptr : found->second;
}

void Fail(nghttp2_session* session, std::int32_t id, H2Connection::Stream& stream, Error error) {
  if (!stream.failure) stream.failure = std::move(error);
  nghttp2_submit_rst_stream(session, NGHTTP2_FLAG_NONE, id, NGHTTP2_CANCEL);
}

int OnBeginFrame(nghttp2_session*, const nghttp2_frame_hd* header, void* user_data) {
  if (header->type == NGHTTP2_DATA || header->type == NGHTTP2_HEADERS ||
      header->type == NGHTTP2_CONTINUATION) {
    return 0;
  }
  return ++BatchOf(user_data).control_frames > kMaxControlFrames ? NGHTTP2_ERR_CALLBACK_FAILURE : 0;
}

int OnBeginHeaders(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
  if (H2Connection::Stream* stream = Find(user_data, frame->hd.stream_id)) {
    stream->pending_status = 0;
    stream->header_bytes = 0;
  }
  return 0;
}

int OnHeader(nghttp2_session* session, const nghttp2_frame* frame, const std::uint8_t* name,
             std::size_t name_length, const std::uint8_t* value, std::size_t value_length,
             std::uint8_t, void* user_data) {
  H2Connection::Stream* stream = Find(user_data, frame->hd.stream_id);
  if (stream == nullptr) return 0;
  BatchOf(user_data).answered_any = true;
  stream->header_bytes += name_length + value_length + 32;
  if (stream->header_bytes > kMaxHeaderListBytes) {
    Fail(session, frame->hd.stream_id, *stream,
         Error{"malformed HTTP response: a header list over 64 KiB"});
    return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
  }
  const std::string_view field(reinterpret_cast<const char*>(name), name_length);
  if (field == ":status" && value_length == 3) {
    long status = 0;
    for (std::size_t i = 0; i < 3; ++i) {
      if (!std::isdigit(value[i])) return 0;
      status = status * 10 + (value[i] - '0');
    }
    stream->pending_status = status;
  }
  return 0;
}

int OnFrameReceived(nghttp2_session* session, const nghttp2_frame* frame, void* user_data) {
  if (frame->hd.type == NGHTTP2_GOAWAY) BatchOf(user_data).goaway = true;
  H2Connection::Stream* stream = Find(user_data, frame->hd.stream_id);
  if (frame->hd.type == NGHTTP2_RST_STREAM && stream != nullptr) {
    stream->reset_by_server = frame->rst_stream.error_code;
  }
  if (frame->hd.type != NGHTTP2_HEADERS) return 0;
  if (stream == nullptr || stream->status != 0 || stream->pending_status == 0) return 0;
  if (stream->pending_status / 100 == 1) {
    if (++stream->interim_answers > kMaxInterimAnswers) {
      Fail(session, frame->hd.stream_id, *stream,
           Error{"more than " + std::to_string(kMaxInterimAnswers) + " interim (1xx) answers"});
    }
    return 0;
  }
  // Three digits that are no status of HTTP (000-099, 600-999): no answer.
  if (stream->pending_status < 200 || stream->pending_status > 599) {
    Fail(session, frame->hd.stream_id, *stream,
         Error{"malformed HTTP response: status " + std::to_string(stream->pending_status)});
    return 0;
  }
  stream->status = stream->pending_status;
  return 0;
}

int OnDataChunk(nghttp2_session* session, std::uint8_t, std::int32_t id, const std::uint8_t* data,
                std::size_t length, void* user_data) {
  H2Connection::Stream* stream = Find(user_data, id);
  if (stream == nullptr || stream->failure) return 0;
  BatchOf(user_data).answered_any = true;
  if (stream->body.size() + length > kMaxResponseBodyBytes) {
    Fail(session, id, *stream,
         Error{"response body exceeds the " + std::to_string(kMaxResponseBodyBytes >> 20) +
               " MiB limit"});
    return 0;
  }
  stream->body.append(reinterpret_cast<const char*>(data), length);
  return 0;
}

int OnStreamClose(nghttp2_session*, std::int32_t id, std::uint32_t error_code, void* user_data) {
  H2Connection::Stream* stream = Find(user_data, id);
  if (stream == nullptr) return 0;
  stream->closed = true;
  stream->finished = Clock::now();
  if (stream->failure) return 0;
  if (stream->reset_by_server) {
    stream->failure = Error{std::string("stream reset by the server: ") +
                            nghttp2_http2_strerror(*stream->reset_by_server)};
  } else if (error_code == NGHTTP2_REFUSED_STREAM) {
    // nghttp2 closes the streams a GOAWAY leaves unanswered so.
    stream->failure = Error{"http2: the connection ended (GOAWAY) before an answer arrived"};
  } else if (error_code != NGHTTP2_NO_ERROR) {
    // Reset by nghttp2 itself: the answer broke HTTP/2's rules (a body
    // that disagrees with its content-length, a forbidden header field).
    stream->failure =
        Error{std::string("malformed HTTP response: the stream broke HTTP/2's rules (") +
              nghttp2_http2_strerror(error_code) + ")"};
  } else if (stream->status == 0) {
    stream->failure = Error{"stream ended before an answer arrived"};
  }
  return 0;
}

bool IsSafeHeaderText(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

nghttp2_nv Field(const std::string& name, const std::string& value, std::uint8_t flags) {
  return nghttp2_nv{reinterpret_cast<std::uint8_t*>(const_cast<char*>(name.data())),
                    reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.data())), name.size(),
                    value.size(), flags};
}

}  // namespace

H2Connection::H2Connection(std::unique_ptr<ByteStream> stream) : stream_(std::move(stream)) {
  nghttp2_session_callbacks* callbacks = nullptr;
  nghttp2_option* option = nullptr;
  if (nghttp2_session_callbacks_new(&callbacks) != 0 || nghttp2_option_new(&option) != 0) {
    nghttp2_session_callbacks_del(callbacks);
    usable_ = false;
    return;
  }
  nghttp2_session_callbacks_set_on_begin_frame_callback(callbacks, &OnBeginFrame);
  nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, &OnBeginHeaders);
  nghttp2_session_callbacks_set_on_header_callback(callbacks, &OnHeader);
  nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, &OnFrameReceived);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, &OnDataChunk);
  nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, &OnStreamClose);
  nghttp2_option_set_max_continuations(option, kMaxContinuations);
  // Acknowledgements of SETTINGS and PING waiting to be sent: a peer that
  // floods them while never reading fails the session instead of growing it.
  nghttp2_option_set_max_outbound_ack(option, 1000);
  nghttp2_option_set_max_settings(option, 32);
  nghttp2_option_set_max_reserved_remote_streams(option, 0);
  nghttp2_option_set_max_deflate_dynamic_table_size(option, 4096);
  if (nghttp2_session_client_new2(&session_, callbacks, nullptr, option) != 0) session_ = nullptr;
  nghttp2_option_del(option);
  nghttp2_session_callbacks_del(callbacks);
  if (session_ == nullptr) usable_ = false;
}

H2Connection::~H2Connection() { nghttp2_session_del(session_); }

void H2Connection::CancelOpenStreams(std::vector<Stream>& streams) {
  for (Stream& stream : streams) {
    if (stream.closed) continue;
    nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, stream.id, NGHTTP2_CANCEL);
    stream.closed = true;
    stream.finished = Clock::now();
    if (!stream.failure) stream.failure = Error{kReadTimedOut};
  }
  // The resets are a few bytes each and go out at once, or the connection
  // is not used again.
  if (!SendPending(Clock::now() + kCancelGrace).ok()) usable_ = false;
}

Status H2Connection::SendPending(Deadline deadline) {
  // nghttp2 hands out one frame at a time; they go out gathered, so that a
  // batch's preface, settings and requests are one write and one TLS record
  // rather than one each.
  std::string gathered;
  for (;;) {
    const std::uint8_t* data = nullptr;
    const ssize_t length = nghttp2_session_mem_send(session_, &data);
    if (length < 0)
      return Error{std::string("http2: ") + nghttp2_strerror(static_cast<int>(length))};
    if (length > 0) {
      gathered.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
      if (gathered.size() < kGatheredWriteBytes) continue;
    }
    if (gathered.empty()) return {};
    if (Status written = stream_->WriteAll(gathered, deadline); !written.ok()) return written;
    gathered.clear();
    if (length == 0) return {};
  }
}

std::vector<H2Answer> H2Connection::Exchange(const std::vector<H2Request>& requests,
                                             Deadline deadline, bool& nothing_answered,
                                             const TimeSource& now) {
  std::vector<Stream> streams(requests.size());
  Batch batch;
  nothing_answered = true;
  const std::function<void(const std::string&)> fail_open = [&](const std::string& why) {
    usable_ = false;
    for (Stream& stream : streams) {
      if (stream.closed) continue;
      stream.closed = true;
      stream.finished = Clock::now();
      if (!stream.failure) stream.failure = Error{why};
    }
  };
  if (session_ == nullptr) {
    fail_open("http2: cannot create a session");
  } else {
    nghttp2_session_set_user_data(session_, &batch);
    if (!started_) {
      started_ = true;
      const nghttp2_settings_entry settings[] = {
          {NGHTTP2_SETTINGS_ENABLE_PUSH, 0},
          {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, static_cast<std::uint32_t>(kMaxHeaderListBytes)},
          {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, static_cast<std::uint32_t>(kStreamWindow)},
      };
      nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings, std::size(settings));
      nghttp2_session_set_local_window_size(session_, NGHTTP2_FLAG_NONE, 0, kConnectionWindow);
    }
    Submit(requests, streams, batch);
    Drive(streams, deadline, now, fail_open);
    nghttp2_session_set_user_data(session_, nullptr);
  }
  if (batch.goaway) usable_ = false;
  nothing_answered = !batch.answered_any;

  std::vector<H2Answer> answers;
  for (Stream& stream : streams) {
    H2Answer& answer = answers.emplace_back();
    answer.finished = stream.finished;
    if (stream.status == 0) {
      answer.response = stream.failure.value_or(Error{"no answer"});
      continue;
    }
    HTTPResponse response;
    response.status_code = stream.status;
    response.body = std::move(stream.body);
    if (stream.failure) response.body_read = *stream.failure;
    answer.response = std::move(response);
  }
  return answers;
}

void H2Connection::Submit(const std::vector<H2Request>& requests, std::vector<Stream>& streams,
                          Batch& batch) {
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const H2Request& request = requests[i];
    std::vector<std::pair<std::string, std::string>> fields = {
        {":method", "GET"},
        {":scheme", "https"},
        {":authority", request.url.Authority()},
        {":path", request.url.target},
        {"user-agent", "fathomly"},
        {"accept", "*/*"},
    };
    std::optional<Error> invalid;
    for (const auto& [name, value] : request.headers) {
      if (name.empty() || name.find(':') != std::string::npos || !IsSafeHeaderText(name) ||
          !IsSafeHeaderText(value)) {
        invalid = Error{"invalid header field for \"" + name + "\""};
        break;
      }
      std::string lower = name;
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      fields.emplace_back(std::move(lower), value);
    }
    Stream& stream = streams[i];
    if (invalid) {
      stream.failure = *invalid;
      stream.closed = true;
      stream.finished = Clock::now();
      continue;
    }
    std::vector<nghttp2_nv> nva;
    for (std::size_t f = 0; f < fields.size(); ++f) {
      // The request's own headers (the API key) stay out of the peer's
      // HPACK table.
      nva.push_back(Field(fields[f].first, fields[f].second,
                          f < 6 ? NGHTTP2_NV_FLAG_NONE : NGHTTP2_NV_FLAG_NO_INDEX));
    }
    const std::int32_t id =
        nghttp2_submit_request(session_, nullptr, nva.data(), nva.size(), nullptr, nullptr);
    if (id < 0) {
      stream.failure = Error{std::string("http2: ") + nghttp2_strerror(id)};
      stream.closed = true;
      stream.finished = Clock::now();
      continue;
    }
    stream.id = id;
    batch.streams[id] = &stream;
  }
}

void H2Connection::Drive(std::vector<Stream>& streams, Deadline deadline, const TimeSource& now,
                         const std::function<void(const std::string&)>& fail_open) {
  std::array<std::uint8_t, 16 * 1024> buffer{};
  const auto all_closed = [&streams] {
    for (const Stream& stream : streams) {
      if (!stream.closed) return false;
    }
    return true;
  };
  // A server may close its end as soon as its last answer and GOAWAY are
  // out; writing then fails (an acknowledgement, a window update), but what
  // it sent before is still there to read. After a failed write the
  // connection is only read, and the streams still open when it ends fail
  // with the write's error.
  std::optional<Error> write_failure;
  const auto fail = [&](const std::string& why) {
    fail_open(write_failure ? write_failure->message : why);
  };
  for (;;) {
    if (!write_failure) {
      if (Status sent = SendPending(deadline); !sent.ok()) {
        usable_ = false;
        write_failure = sent.error();
      }
    }
    if (all_closed()) return;
    if (nghttp2_session_want_read(session_) == 0) {
      return fail("http2: the connection ended (GOAWAY)");
    }
    // Checked before every read, not only when the stream has to wait: a
    // peer that never pauses must not keep the batch going.
    if (now() >= deadline) {
      return write_failure ? fail_open(write_failure->message) : CancelOpenStreams(streams);
    }
    Result<std::size_t> got =
        stream_->ReadSome(reinterpret_cast<char*>(buffer.data()), buffer.size(), deadline);
    if (!got.ok()) return fail(got.error().message);
    if (*got == 0) return fail("connection closed before an answer arrived");
    const ssize_t used = nghttp2_session_mem_recv(session_, buffer.data(), *got);
    if (used < 0) {
      return fail_open(std::string("http2: ") + nghttp2_strerror(static_cast<int>(used)));
    }
  }
}

}  // namespace fathomly::https
