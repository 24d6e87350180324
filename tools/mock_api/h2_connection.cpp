/*
 * Serves one HTTP/2 connection over a TLS stream, with nghttp2 doing the framing and Asio the
 * waiting. Bytes from Read go into the session, whose callbacks gather a request in an H2Stream;
 * at its end Received gets a Reply from MockState, and Respond submits headers and a body that
 * nghttp2 pulls through ReadBody. Submitting only queues frames: Flush has to run afterwards to
 * put them on the wire. The session and the stream map are shared by the handlers without a lock,
 * so the io_context must be run by one thread.
 */
#include "h2_connection.h"

#include <nghttp2/nghttp2.h>

#include <algorithm>
#include <array>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "generated_body.h"

namespace fathomly::mock {
namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

// A threshold, not a cap: Flush checks it before taking the next frame, so a write can exceed it
// by what that frame adds.
constexpr std::size_t kWriteBytes = 64 * 1024;  // frames gathered for one write
constexpr std::size_t kPieceBytes = 16 * 1024;  // a piece of a generated body
// Control requests are small; a larger request body is cut, not stored.
constexpr std::size_t kRequestBodyCap = 1024 * 1024;
// Interim answers go out in batches of this many, the next batch once the
// last one is written: endless, yet never queued faster than the client reads.
constexpr int kInterimBatch = 16;
constexpr std::uint32_t kMaxConcurrentStreams = 100;

// One request stream and how its answer goes out.
struct H2Stream {
  H2Stream(asio::io_context& io, std::int32_t stream_id) : id(stream_id), timer(io) {}

  const std::int32_t id;
  // The request.
  std::string method;
  std::string path;
  std::optional<std::string> api_key;
  std::string header_lines;  // every header as "name: value\r\n", for echo_request
  std::string body;
  // The answer.
  Reply reply;
  // Refilled by ReadBody when a generated body is in use; otherwise set once, by Respond.
  std::string pending;  // body bytes not yet handed to nghttp2, from pending_at on
  std::size_t pending_at = 0;
  std::unique_ptr<GeneratedBody> generated;  // the rest of the body, made as it is sent
  bool partial = false;    // cut_short or stall: `pending` goes, then the stream breaks off
  bool part_sent = false;  // all of `pending` was handed out
  bool one_byte_frames = false;
  std::chrono::milliseconds pause{0};  // after each body byte
  bool paused = false;
  int interim_queued = 0;  // interim HEADERS submitted and not yet written
  // The stream's one timer, shared by the delay, the pauses, the interim batches and the stall.
  // These follow one another, so no two waits are needed at once.
  asio::steady_timer timer;
  // Waiting handlers keep the stream alive through their own StreamPtr after it has left streams_;
  // this flag tells them that nghttp2 no longer knows it.
  bool closed = false;
};

// The views have to outlive the submit call only, which is why Respond can build its header values
// in local strings.
nghttp2_nv Header(std::string_view name, std::string_view value) {
  // nghttp2 copies the names and values; it never writes through these.
  return {reinterpret_cast<std::uint8_t*>(const_cast<char*>(name.data())),
          reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.data())), name.size(),
          value.size(), NGHTTP2_NV_FLAG_NONE};
}

// Borrows the bytes. What nghttp2 passes to a callback is gone after the callback returns, so
// anything kept must be copied.
std::string_view View(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

class H2Connection {
 public:
  H2Connection(asio::io_context& io, TLSStream& stream, MockState& state);
  ~H2Connection() { nghttp2_session_del(session_); }
  H2Connection(const H2Connection&) = delete;
  H2Connection& operator=(const H2Connection&) = delete;

  void Run();

 private:
  using StreamPtr = std::shared_ptr<H2Stream>;

  StreamPtr Find(std::int32_t id) const;
  void Read();
  void Flush();
  void Close();
  // Runs then on the stream's timer at the given time, unless the stream or
  // the connection has ended by then.
  void At(const StreamPtr& stream, Clock::time_point when, std::function<void()> then);
  void Received(const StreamPtr& stream);
  void Answer(const StreamPtr& stream);
  void Respond(const StreamPtr& stream);
  void SendInterim(const StreamPtr& stream);
  void BreakOff(const StreamPtr& stream);
  void Reset(const StreamPtr& stream);
  ssize_t ReadBody(const StreamPtr& stream, std::uint8_t* buffer, std::size_t length,
                   std::uint32_t* flags);

  static int OnBeginHeaders(nghttp2_session*, const nghttp2_frame* frame, void* self);
  static int OnHeader(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name,
                      std::size_t name_size, const std::uint8_t* value, std::size_t value_size,
                      std::uint8_t flags, void* self);
  static int OnDataChunk(nghttp2_session*, std::uint8_t flags, std::int32_t id,
                         const std::uint8_t* data, std::size_t size, void* self);
  static int OnFrameReceived(nghttp2_session*, const nghttp2_frame* frame, void* self);
  static int OnFrameSent(nghttp2_session*, const nghttp2_frame* frame, void* self);
  static int OnStreamClosed(nghttp2_session*, std::int32_t id, std::uint32_t error, void* self);
  static ssize_t OnSelectPadding(nghttp2_session*, const nghttp2_frame* frame,
                                 std::size_t max_payload, void* self);
  static ssize_t OnReadBody(nghttp2_session*, std::int32_t id, std::uint8_t* buffer,
                            std::size_t length, std::uint32_t* flags, nghttp2_data_source*,
                            void* self);

  asio::io_context& io_;
  TLSStream& stream_;
  MockState& state_;
  nghttp2_session* session_ = nullptr;
  // Requests from their first HEADERS frame until nghttp2 reports the stream closed.
  std::map<std::int32_t, StreamPtr> streams_;
  std::array<std::uint8_t, 16 * 1024> in_{};
  // The bytes of the write in progress; they must not change until async_write has finished, which
  // writing_ ensures.
  std::string out_;
  bool writing_ = false;
  // Set once by Close and never cleared; handlers that still run after that look at it and stop.
  bool closing_ = false;
};

H2Connection* Self(void* user_data) { return static_cast<H2Connection*>(user_data); }

H2Connection::H2Connection(asio::io_context& io, TLSStream& stream, MockState& state)
    : io_(io), stream_(stream), state_(state) {
  nghttp2_session_callbacks* callbacks = nullptr;
  nghttp2_session_callbacks_new(&callbacks);
  nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, OnBeginHeaders);
  nghttp2_session_callbacks_set_on_header_callback(callbacks, OnHeader);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, OnDataChunk);
  nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, OnFrameReceived);
  nghttp2_session_callbacks_set_on_frame_send_callback(callbacks, OnFrameSent);
  nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, OnStreamClosed);
  nghttp2_session_callbacks_set_select_padding_callback(callbacks, OnSelectPadding);
  // The session keeps `this` as its user data and hands it to the callbacks, so the object must
  // stay at one address; hence no copying. The session has its own copy of the callback table,
  // which can be freed right after.
  const int made = nghttp2_session_server_new(&session_, callbacks, this);
  nghttp2_session_callbacks_del(callbacks);
  if (made != 0) throw std::runtime_error("cannot make an HTTP/2 session");
}

void H2Connection::Run() {
  const nghttp2_settings_entry settings[] = {
      {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, kMaxConcurrentStreams}};
  // A server's first frame has to be SETTINGS, so this is queued and flushed before anything is
  // read.
  nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings, std::size(settings));
  Flush();
  Read();
  // Blocks until no handler is left. The pending read keeps it going even while there is nothing
  // to send; after Close the aborted operations run out and it returns.
  io_.run();
}

H2Connection::StreamPtr H2Connection::Find(std::int32_t id) const {
  const auto found = streams_.find(id);
  return found == streams_.end() ? nullptr : found->second;
}

void H2Connection::Read() {
  stream_.async_read_some(asio::buffer(in_),
                          [this](const boost::system::error_code& error, std::size_t size) {
                            if (error || closing_) return Close();
                            // Runs the receive callbacks before it returns and uses up the input,
                            // so in_ is free for the next read. Answers submitted by those
                            // callbacks wait in the session for the Flush below.
                            if (nghttp2_session_mem_recv(session_, in_.data(), size) < 0)
                              return Close();
                            Flush();
                            if (!closing_) Read();
                          });
}

// Writes what the session has to send, one write at a time: frames are only
// made once the previous write went out, so a client that stops reading
// stops the answers too.
void H2Connection::Flush() {
  // Nothing is lost by returning during a write: its completion calls Flush again and picks up
  // whatever was queued meanwhile.
  if (writing_ || closing_) return;
  out_.clear();
  while (out_.size() < kWriteBytes) {
    const std::uint8_t* data = nullptr;
    // Calls ReadBody and OnFrameSent from inside, so these must not call Flush themselves; they go
    // through a timer or asio::post instead. The data is good only until the next call and is
    // therefore appended to out_.
    const ssize_t size = nghttp2_session_mem_send(session_, &data);
    if (size < 0) return Close();
    if (size == 0) break;
    out_.append(View(data, static_cast<std::size_t>(size)));
  }
  if (out_.empty()) {
    // Nothing to send now is the normal idle state. The connection ends here only when the session
    // expects no more input either, for example after a GOAWAY once the last stream is done.
    if (!nghttp2_session_want_read(session_) && !nghttp2_session_want_write(session_)) Close();
    return;
  }
  writing_ = true;
  asio::async_write(stream_, asio::buffer(out_),
                    [this](const boost::system::error_code& error, std::size_t) {
                      writing_ = false;
                      if (error) return Close();
                      Flush();
                    });
}

// May be called repeatedly and from any of the handlers. Cancelling timers and closing the socket
// aborts the pending operations; their handlers run later with an error, so nothing here changes
// streams_ during the loop.
void H2Connection::Close() {
  if (closing_) return;
  closing_ = true;
  for (const auto& [id, stream] : streams_) stream->timer.cancel();
  boost::system::error_code ignored;
  // Goes straight to the TCP socket, without the TLS closing exchange. Errors do not matter, as
  // the client may have gone first.
  stream_.next_layer().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  stream_.next_layer().close(ignored);
}

void H2Connection::At(const StreamPtr& stream, Clock::time_point when, std::function<void()> then) {
  // Setting a new time cancels a wait still pending on this timer, so a second call replaces the
  // first.
  stream->timer.expires_at(when);
  stream->timer.async_wait(
      [this, stream, then = std::move(then)](const boost::system::error_code& error) {
        // The error alone is not enough: a handler already queued when the timer is cancelled
        // still arrives with success.
        if (error || closing_ || stream->closed) return;
        then();
        // Sends whatever then submitted; callers of At need no Flush of their own.
        Flush();
      });
}

void H2Connection::Received(const StreamPtr& stream) {
  // Taken before Handle, so that its running time is part of the delay: with a delay of 200 ms and
  // 30 ms spent in Handle, the answer starts 170 ms after Handle returns.
  const Clock::time_point received = Clock::now();
  state_.CountH2Stream();
  stream->reply = state_.Handle(stream->method, stream->path, stream->api_key, stream->body);
  if (stream->reply.echo_request) {
    // The header lines include HTTP/2's pseudo-headers, so the echo of a GET for /a starts with
    // "GET /a HTTP/2", then ":method: GET" among the others.
    stream->reply.body =
        stream->method + " " + stream->path + " HTTP/2\r\n" + stream->header_lines + "\r\n";
  }
  // The stream stays open without any frame in answer, until the client resets it or the
  // connection ends.
  if (stream->reply.never_answer) return;
  // The delay counts from the request, as over HTTP/1.1.
  if (stream->reply.delay.count() > 0) {
    At(stream, received + stream->reply.delay, [this, stream] { Answer(stream); });
  } else {
    Answer(stream);
  }
}

void H2Connection::Answer(const StreamPtr& stream) {
  const Misbehaviour& misbehaviour = stream->reply.misbehaviour;
  // Comes before the trickle check because SendInterim applies the trickle pause itself, between
  // batches.
  if (misbehaviour.endless_interim) return SendInterim(stream);
  // A frame cannot be cut into bytes: trickling holds the HEADERS back by one
  // pause, then sends the body a byte a frame.
  if (misbehaviour.trickle.count() > 0) {
    At(stream, Clock::now() + misbehaviour.trickle, [this, stream] { Respond(stream); });
    return;
  }
  Respond(stream);
}

void H2Connection::Respond(const StreamPtr& stream) {
  const Reply& reply = stream->reply;
  const Misbehaviour& misbehaviour = reply.misbehaviour;
  std::optional<std::size_t> length;
  if (misbehaviour.endless_body) {
    // No content-length is announced for this one. The size is out of practical reach, so the body
    // goes on with rows, or with spaces once rows.max_rows is used up.
    stream->generated = std::make_unique<GeneratedBody>(
        reply.report, std::numeric_limits<std::size_t>::max(), misbehaviour.rows);
    stream->one_byte_frames = misbehaviour.chunk_padding > 0;
  } else if (misbehaviour.generated()) {
    stream->generated =
        std::make_unique<GeneratedBody>(reply.report, misbehaviour.body_bytes, misbehaviour.rows);
    length = stream->generated->size();
  } else {
    length = reply.body.size();
    stream->partial = reply.cut_short || reply.stall.has_value();
    // The content-length above stays that of the whole body, so the client can tell that bytes are
    // missing: of 7 bytes, 3 are sent while 7 are announced.
    stream->pending = stream->partial ? reply.body.substr(0, reply.body.size() / 2) : reply.body;
  }
  // A trickle pause takes precedence over trickle_body, which slows the body but does not hold
  // back the HEADERS.
  stream->pause =
      misbehaviour.trickle.count() > 0 ? misbehaviour.trickle : misbehaviour.trickle_body;
  if (stream->pause.count() > 0) stream->one_byte_frames = true;

  const std::string status = std::to_string(reply.status);
  const std::string content_length = length ? std::to_string(*length) : std::string();
  // HTTP/2 wants pseudo-headers such as :status ahead of the ordinary ones.
  std::vector<nghttp2_nv> headers = {Header(":status", status),
                                     Header("server", "fathomly-mock-api"),
                                     Header("content-type", "application/json")};
  if (length) headers.push_back(Header("content-length", content_length));
  // Without a provider nghttp2 ends the stream with the HEADERS frame. A partial answer needs one
  // even when its half is empty, since it is ReadBody that starts the break-off.
  const bool has_body = stream->generated || stream->partial || !stream->pending.empty();
  nghttp2_data_provider provider{};
  provider.read_callback = OnReadBody;
  if (nghttp2_submit_response(session_, stream->id, headers.data(), headers.size(),
                              has_body ? &provider : nullptr) != 0) {
    Reset(stream);
  }
}

void H2Connection::SendInterim(const StreamPtr& stream) {
  const nghttp2_nv interim[] = {Header(":status", "100")};
  // With a trickle pause each batch is a single interim answer, so they go out one per pause.
  // Without one, 16 are queued, and OnFrameSent asks for the next 16 after the last of them.
  const int batch = stream->reply.misbehaviour.trickle.count() > 0 ? 1 : kInterimBatch;
  for (int i = 0; i < batch; ++i) {
    if (nghttp2_submit_headers(session_, NGHTTP2_FLAG_NONE, stream->id, nullptr, interim,
                               std::size(interim), nullptr) < 0) {
      return Reset(stream);
    }
    ++stream->interim_queued;
  }
}

// The half of the body that was to go has gone: the stream breaks off at
// once (cut_short) or after the stall.
void H2Connection::BreakOff(const StreamPtr& stream) {
  // Runs from asio::post, so the stream or the connection may have ended since ReadBody asked for
  // it.
  if (closing_ || stream->closed) return;
  if (stream->reply.stall) {
    At(stream, Clock::now() + *stream->reply.stall, [this, stream] { Reset(stream); });
    return;
  }
  Reset(stream);
  // Needed here because this path does not go through At, which would flush.
  Flush();
}

void H2Connection::Reset(const StreamPtr& stream) {
  // Only queues the frame; the caller's side has to flush. Once it is sent, nghttp2 closes the
  // stream and OnStreamClosed removes it.
  nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, stream->id, NGHTTP2_INTERNAL_ERROR);
}

ssize_t H2Connection::ReadBody(const StreamPtr& stream, std::uint8_t* buffer, std::size_t length,
                               std::uint32_t* flags) {
  // Deferring makes nghttp2 leave the body alone until nghttp2_session_resume_data, while other
  // streams go on sending.
  if (stream->paused) return NGHTTP2_ERR_DEFERRED;
  // The next piece is made only when the last one is used up, so memory holds about one piece per
  // stream, whatever the body's size.
  if (stream->pending_at == stream->pending.size() && stream->generated) {
    stream->pending = stream->generated->Next(kPieceBytes);
    stream->pending_at = 0;
  }
  const std::size_t left = stream->pending.size() - stream->pending_at;
  // For a generated body, an empty piece is the sign of its end, so the stream closes with an
  // empty DATA frame. A partial body must not get the end flag: it stays deferred until the reset.
  if (left == 0) {
    if (!stream->partial) {
      *flags |= NGHTTP2_DATA_FLAG_EOF;
      return 0;
    }
    if (!stream->part_sent) {
      stream->part_sent = true;
      // This runs inside nghttp2_session_mem_send, where flushing a reset would re-enter the
      // session; posting lets the current Flush finish first. part_sent keeps a further call from
      // posting again.
      asio::post(io_, [this, stream] { BreakOff(stream); });
    }
    return NGHTTP2_ERR_DEFERRED;
  }
  const std::size_t size = stream->one_byte_frames ? 1 : std::min(length, left);
  std::memcpy(buffer, stream->pending.data() + stream->pending_at, size);
  stream->pending_at += size;
  // A plain body carries the end flag on its last byte and needs no pause after it: "ab" with a
  // pause of 50 ms sends "a", then at least 50 ms later "b" with the end of the stream.
  if (!stream->partial && !stream->generated && stream->pending_at == stream->pending.size()) {
    *flags |= NGHTTP2_DATA_FLAG_EOF;
  } else if (stream->pause.count() > 0) {
    stream->paused = true;
    At(stream, Clock::now() + stream->pause, [this, stream] {
      // Cleared before resuming, as the Flush that At does next calls ReadBody again.
      stream->paused = false;
      nghttp2_session_resume_data(session_, stream->id);
    });
  }
  return static_cast<ssize_t>(size);
}

int H2Connection::OnBeginHeaders(nghttp2_session*, const nghttp2_frame* frame, void* self) {
  // Trailers are HEADERS too, but of another category; letting them through would replace the
  // stream and lose the request gathered so far.
  if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
  H2Connection& connection = *Self(self);
  connection.streams_[frame->hd.stream_id] =
      std::make_shared<H2Stream>(connection.io_, frame->hd.stream_id);
  return 0;
}

int H2Connection::OnHeader(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name,
                           std::size_t name_size, const std::uint8_t* value, std::size_t value_size,
                           std::uint8_t, void* self) {
  const StreamPtr stream = Self(self)->Find(frame->hd.stream_id);
  if (!stream) return 0;
  const std::string_view key = View(name, name_size);
  const std::string_view text = View(value, value_size);
  // HTTP/2 sends header names in lower case, so exact comparison is enough. A repeated x-api-key
  // overwrites the earlier one; without any, api_key stays empty of a value, which differs from an
  // empty key.
  if (key == ":method") stream->method = text;
  if (key == ":path") stream->path = text;
  if (key == "x-api-key") stream->api_key = std::string(text);
  stream->header_lines.append(key).append(": ").append(text).append("\r\n");
  return 0;
}

int H2Connection::OnDataChunk(nghttp2_session*, std::uint8_t, std::int32_t id,
                              const std::uint8_t* data, std::size_t size, void* self) {
  const StreamPtr stream = Self(self)->Find(id);
  if (!stream) return 0;
  // With 1,048,000 bytes stored and 1,000 arriving, room is 576: these are kept and the other 424
  // dropped, while the request carries on.
  const std::size_t room = kRequestBodyCap - std::min(kRequestBodyCap, stream->body.size());
  stream->body.append(View(data, std::min(size, room)));
  return 0;
}

int H2Connection::OnFrameReceived(nghttp2_session*, const nghttp2_frame* frame, void* self) {
  // The type has to be checked as well as the flag: the same bit means ACK on SETTINGS and PING
  // frames. HEADERS end a request without a body or one with trailers, DATA the others.
  const bool request_part = frame->hd.type == NGHTTP2_HEADERS || frame->hd.type == NGHTTP2_DATA;
  if (!request_part || (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) == 0) return 0;
  H2Connection& connection = *Self(self);
  if (const StreamPtr stream = connection.Find(frame->hd.stream_id)) connection.Received(stream);
  return 0;
}

int H2Connection::OnFrameSent(nghttp2_session*, const nghttp2_frame* frame, void* self) {
  if (frame->hd.type != NGHTTP2_HEADERS) return 0;
  H2Connection& connection = *Self(self);
  const StreamPtr stream = connection.Find(frame->hd.stream_id);
  // A count of 0 means that these are the HEADERS of a real answer. In a batch of 16, the first 15
  // only count down and the last one goes on to start the timer.
  if (!stream || stream->interim_queued == 0 || --stream->interim_queued > 0) return 0;
  // The batch is written out (or about to be): the next one after a pause.
  const auto pause = stream->reply.misbehaviour.trickle;
  // Even a pause of zero goes through the timer, so SendInterim runs after the current nghttp2
  // call has returned.
  connection.At(stream, Clock::now() + pause,
                [&connection, stream] { connection.SendInterim(stream); });
  return 0;
}

int H2Connection::OnStreamClosed(nghttp2_session*, std::int32_t id, std::uint32_t, void* self) {
  H2Connection& connection = *Self(self);
  if (const StreamPtr stream = connection.Find(id)) {
    // The flag and the cancel cover both kinds of waiting handler, those already queued and those
    // still on the timer. The local StreamPtr keeps the stream valid through the erase.
    stream->closed = true;
    stream->timer.cancel();
    connection.streams_.erase(id);
  }
  return 0;
}

// With "chunk_padding", each one-byte DATA frame of an endless body carries
// padding as well (at most 256 bytes, what a frame can): bytes keep coming
// while the body grows slowly.
ssize_t H2Connection::OnSelectPadding(nghttp2_session*, const nghttp2_frame* frame,
                                      std::size_t max_payload, void* self) {
  const std::size_t length = frame->hd.length;
  const StreamPtr stream = Self(self)->Find(frame->hd.stream_id);
  // The return value is the payload length with padding, so returning the length unchanged means
  // none.
  if (frame->hd.type != NGHTTP2_DATA || !stream || !stream->reply.misbehaviour.endless_body) {
    return static_cast<ssize_t>(length);
  }
  const std::size_t padding = std::min<std::size_t>(stream->reply.misbehaviour.chunk_padding, 256);
  // A one-byte frame with chunk_padding 100 becomes 101 bytes, and with 1000 it becomes 257,
  // unless max_payload is smaller.
  return static_cast<ssize_t>(std::min(max_payload, length + padding));
}

ssize_t H2Connection::OnReadBody(nghttp2_session*, std::int32_t id, std::uint8_t* buffer,
                                 std::size_t length, std::uint32_t* flags, nghttp2_data_source*,
                                 void* self) {
  H2Connection& connection = *Self(self);
  const StreamPtr stream = connection.Find(id);
  // Makes nghttp2 reset this one stream and keep the connection.
  if (!stream) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
  return connection.ReadBody(stream, buffer, length, flags);
}

}  // namespace

// Blocks for the life of the connection. The TLS handshake must be complete, and io must not be
// stopped or hold other lasting work, since Run returns when io.run() does. The handlers point to
// the connection on this stack frame, so none may be left to run afterwards.
void ServeH2(asio::io_context& io, TLSStream& stream, MockState& state) {
  H2Connection connection(io, stream, state);
  connection.Run();
}

}  // namespace fathomly::mock
