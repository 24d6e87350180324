/*
 * Serves HTTP/2 over TLS on a loopback port and, once requests arrive, misbehaves as its mode
 * says, for example with floods of control frames, header blocks without end or answers cut short.
 * One thread accepts clients and gives each its own thread, io_context and Connection, while mode,
 * options, TLS context and counts are shared. Within a Connection, received bytes go to an nghttp2
 * session whose callbacks pass requests to OnRequest, and Pump writes what the session and the
 * hand-made generators produce. The destructor stops every io_context and joins every thread
 * before the shared state goes.
 */
#include "support/hostile_h2_peer.h"

#include <nghttp2/nghttp2.h>
#include <openssl/ssl.h>

#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/write.hpp>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <vector>

#include "mock_api/report_data.h"
#include "mock_api/test_ca.h"
#include "support/process.h"

namespace fathomly::testing {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// A threshold, not a cap: size is tested before each append, so a write can exceed it by part of
// the last piece.
constexpr std::size_t kWriteBytes = 64 * 1024;   // bytes gathered for one write
constexpr std::size_t kMaxFramePayload = 16384;  // SETTINGS_MAX_FRAME_SIZE's initial value

// Frame types and flags (RFC 9113, section 6).
constexpr std::uint8_t kHeaders = 0x1;
constexpr std::uint8_t kRstStream = 0x3;
constexpr std::uint8_t kSettings = 0x4;
constexpr std::uint8_t kPing = 0x6;
constexpr std::uint8_t kWindowUpdate = 0x8;
constexpr std::uint8_t kContinuation = 0x9;
constexpr std::uint8_t kEndStream = 0x1;
constexpr std::uint8_t kEndHeaders = 0x4;

// The bomb: one header of this many bytes in the dynamic table, referred to
// this many times.
constexpr std::size_t kBombValueBytes = 4000;
// Each reference is one byte on the wire and stands for 4006 bytes of name and value, so about 1
// MB decodes to about 4 GB. The entry must fit the default 4096-byte dynamic table: 6 + 4000 + 32
// bytes of overhead is 4038. A value over 4058 bytes would not be stored, and the references would
// point at nothing.
constexpr std::size_t kBombReferences = 1'000'000;

void AppendUint32(std::string& out, std::uint32_t value) {
  // Most significant byte first, as HTTP/2 wants: 100 becomes 00 00 00 64.
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xff);
}

// A frame: the nine-byte header (length, type, flags, stream), then payload.
void AppendFrame(std::string& out, std::uint8_t type, std::uint8_t flags, std::uint32_t stream,
                 std::string_view payload) {
  // The length field has 24 bits: 16384 is written as 00 40 00. Nothing here splits a payload, so
  // callers must keep it within kMaxFramePayload.
  const std::size_t length = payload.size();
  out += static_cast<char>((length >> 16) & 0xff);
  out += static_cast<char>((length >> 8) & 0xff);
  out += static_cast<char>(length & 0xff);
  out += static_cast<char>(type);
  out += static_cast<char>(flags);
  // The top bit of the stream field is reserved and is sent as zero.
  AppendUint32(out, stream & 0x7fffffff);
  out += payload;
}

// An HPACK string literal, not Huffman-coded: its length as an integer with
// a seven-bit prefix (RFC 7541, section 5.1), then its bytes.
void AppendHpackString(std::string& out, std::string_view text) {
  std::size_t length = text.size();
  if (length < 127) {
    out += static_cast<char>(length);
  } else {
    // All seven prefix bits set means that the rest of the length follows, low groups first. For
    // 4000 the rest is 3873 = 30 * 128 + 33, giving 7f a1 1e. A length of exactly 127 still needs
    // the closing zero byte, which is why the last append is unconditional.
    out += static_cast<char>(127);
    for (length -= 127; length >= 128; length /= 128) {
      out += static_cast<char>(0x80 | (length % 128));
    }
    out += static_cast<char>(length);
  }
  out += text;
}

// ":status: 200", entry 8 of HPACK's static table.
constexpr char kStatus200 = static_cast<char>(0x88);

// A header with a new name, "literal without indexing" (0x00) or "with
// incremental indexing" (0x40, added to the dynamic table).
std::string HpackLiteral(std::string_view name, std::string_view value, bool indexed) {
  // The low bits of both values are zero, which says that the name follows as a string instead of
  // as a table index.
  std::string field(1, indexed ? static_cast<char>(0x40) : static_cast<char>(0x00));
  AppendHpackString(field, name);
  AppendHpackString(field, value);
  return field;
}

// The whole bomb: a header block cut into HEADERS and CONTINUATION frames,
// the last one with END_HEADERS.
std::string HpackBomb(std::uint32_t stream) {
  std::string block(1, kStatus200);
  block += HpackLiteral("x-bomb", std::string(kBombValueBytes, 'b'), true);
  // The newest dynamic entry is index 62 (61 static entries before it),
  // "indexed header field": 0x80 | 62.
  block.append(kBombReferences, static_cast<char>(0x80 | 62));
  std::string frames;
  // The block is 4012 bytes plus a million references, 1,004,012 in all. That makes one HEADERS
  // and 61 CONTINUATION frames, the last with 4588 bytes. END_STREAM goes on the HEADERS frame
  // because CONTINUATION does not define it.
  for (std::size_t at = 0; at < block.size(); at += kMaxFramePayload) {
    const std::string_view piece = std::string_view(block).substr(at, kMaxFramePayload);
    const bool first = at == 0;
    const bool last = at + kMaxFramePayload >= block.size();
    std::uint8_t flags = first ? kEndStream : 0;
    if (last) flags |= kEndHeaders;
    AppendFrame(frames, first ? kHeaders : kContinuation, flags, stream, piece);
  }
  return frames;
}

// The mock API's answer to a report's path,
// "/profiles/<profile>/analytics/<report>[?query]", so that a client decodes
// the peer's well-formed answers as it does the API's; {"data":[]} for any
// other path.
std::string MockAnswer(std::string_view path) {
  constexpr std::string_view kPrefix = "/profiles/";
  constexpr std::string_view kMiddle = "/analytics/";
  const std::size_t question = path.find('?');
  const std::string_view query = question == std::string_view::npos ? "" : path.substr(question);
  path = path.substr(0, question);
  const std::size_t middle = path.rfind(kMiddle);
  // The last test rejects paths where both parts share a slash: in "/profiles/analytics/x" the
  // middle is found at 9, before the prefix ends at 10, and the profile's length below would wrap
  // around.
  if (!path.starts_with(kPrefix) || middle == std::string_view::npos || middle < kPrefix.size()) {
    return R"({"data":[]})";
  }
  const std::string_view report = path.substr(middle + kMiddle.size());
  if (!mock::IsReport(report)) return R"({"data":[]})";
  const std::string_view profile = path.substr(kPrefix.size(), middle - kPrefix.size());
  const std::string_view status = query.find("status=blocked") != std::string_view::npos
                                      ? std::string_view("blocked")
                                      : std::string_view();
  return mock::DefaultBody(report, profile, status, 100);
}

nghttp2_nv Header(std::string_view name, std::string_view value) {
  // nghttp2 copies the names and values; it never writes through these.
  return {reinterpret_cast<std::uint8_t*>(const_cast<char*>(name.data())),
          reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.data())), name.size(),
          value.size(), NGHTTP2_NV_FLAG_NONE};
}

// Chooses "h2" when the client offers it; without it the handshake goes on
// without ALPN and the connection is dropped after it.
int SelectH2(SSL*, const unsigned char** out, unsigned char* out_length,
             const unsigned char* offered, unsigned offered_length, void*) {
  static constexpr unsigned char kH2[] = "\x02h2";
  unsigned char* chosen = nullptr;
  // The size leaves out the literal's closing NUL, which is not part of the protocol list. OpenSSL
  // also sets its output when nothing matches, so the result goes to a local first and reaches
  // *out only after a real match.
  if (SSL_select_next_proto(&chosen, out_length, kH2, sizeof(kH2) - 1, offered, offered_length) !=
      OPENSSL_NPN_NEGOTIATED) {
    return SSL_TLSEXT_ERR_NOACK;
  }
  *out = chosen;
  return SSL_TLSEXT_ERR_OK;
}

using Counts = HostileH2Peer::Counts;

// One client's connection, served on the thread that calls Run.
class Connection {
 public:
  Connection(asio::io_context& io, tcp::socket socket, asio::ssl::context& tls, HostileH2Mode mode,
             const HostileH2Options& options, bool first, Counts& counts)
      : io_(io),
        stream_(std::move(socket), tls),
        mode_(mode),
        options_(options),
        first_(first),
        counts_(counts) {}
  ~Connection() {
    if (session_ != nullptr) nghttp2_session_del(session_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Blocks until the connection has closed or the peer's destructor stops io_. A failed handshake
  // starts no further work, so run returns. The handlers hold a bare this, so the Connection has
  // to outlive the call.
  void Run() {
    stream_.async_handshake(asio::ssl::stream_base::server,
                            [this](const boost::system::error_code& error) {
                              if (!error) Start();
                            });
    io_.run();
  }

 private:
  struct Answer {
    std::string body;  // what goes; for the stream that is reset, half the body
    std::size_t at = 0;
    bool reset_after = false;
    bool reset_posted = false;
  };

  // The modes that repeat one kind of small frame for as long as the client keeps reading.
  bool Flooding() const {
    return mode_ == HostileH2Mode::kSettingsFlood || mode_ == HostileH2Mode::kPingFlood ||
           mode_ == HostileH2Mode::kRstStreamFlood || mode_ == HostileH2Mode::kWindowUpdateFlood;
  }
  // The modes whose frames bypass nghttp2 and go straight into out_. Their requests are never
  // given to Respond.
  bool ByHand() const {
    return Flooding() || mode_ == HostileH2Mode::kEndlessContinuation ||
           mode_ == HostileH2Mode::kHpackBomb;
  }

  void Start() {
    const unsigned char* chosen = nullptr;
    unsigned length = 0;
    SSL_get0_alpn_selected(stream_.native_handle(), &chosen, &length);
    if (std::string_view(reinterpret_cast<const char*>(chosen), length) != "h2") return Close();
    // Counts connections that chose h2; a failed handshake or another protocol does not reach this
    // line.
    ++counts_.connections;
    nghttp2_session_callbacks* callbacks = nullptr;
    nghttp2_session_callbacks_new(&callbacks);
    nghttp2_session_callbacks_set_on_header_callback(callbacks, OnHeader);
    nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, OnFrameReceived);
    nghttp2_session_callbacks_set_on_frame_send_callback(callbacks, OnFrameSent);
    nghttp2_session_server_new(&session_, callbacks, this);
    nghttp2_session_callbacks_del(callbacks);
    // A server's first frame must be SETTINGS. Pump sends it now, ahead of any request and so
    // ahead of any frame made by hand.
    nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, nullptr, 0);
    Pump();
    Read();
  }

  void Read() {
    stream_.async_read_some(
        asio::buffer(in_), [this](const boost::system::error_code& error, std::size_t size) {
          if (error || closed_) return Close();
          // After a protocol error of the client's the session is done with;
          // what comes is drained.
          if (!session_failed_ && nghttp2_session_mem_recv(session_, in_.data(), size) < 0) {
            session_failed_ = true;
          }
          // Pumped even when the session has failed, so that frames still queued are sent.
          Pump();
          Read();
        });
  }

  // Writes the session's frames and, once a request has set them off, the
  // frames written by hand, one write at a time: nothing is made faster
  // than the client reads.
  void Pump() {
    if (writing_ || closed_) return;
    out_.clear();
    while (out_.size() < kWriteBytes) {
      const std::uint8_t* data = nullptr;
      // Still called after frames by hand have begun, so that the session's queue is emptied
      // although its output is dropped.
      const ssize_t size = nghttp2_session_mem_send(session_, &data);
      if (size <= 0) break;
      // Once frames by hand have begun, the session's own (acknowledgements,
      // window updates) would land inside their header blocks: dropped.
      if (!by_hand_started_) out_.append(reinterpret_cast<const char*>(data), size);
    }
    // Appended after the session's own output, so that what was queued before the first frame by
    // hand is still delivered whole.
    if (by_hand_wanted_) {
      by_hand_started_ = true;
      AppendByHand();
    }
    if (out_.empty()) {
      // Reached only when nothing is left to write, so a GOAWAY has gone out before the connection
      // closes.
      if (close_when_written_ && AnswersDone()) Close();
      return;
    }
    writing_ = true;
    counts_.bytes_sent += static_cast<long long>(out_.size());
    asio::async_write(stream_, asio::buffer(out_),
                      [this](const boost::system::error_code& error, std::size_t) {
                        writing_ = false;
                        if (error) return Close();
                        // Each finished write asks for the next. In a flood there is more every
                        // time, so this goes on until a write fails or the connection is closed.
                        Pump();
                      });
  }

  void AppendByHand() {
    // The session's bytes already in out_ are not counted against the generators' share.
    const std::size_t before = out_.size();
    long frames = 0;
    switch (mode_) {
      case HostileH2Mode::kSettingsFlood: {
        // The explicit length is needed because the text starts with a NUL, which would otherwise
        // end it at once. With the four-byte value an entry has 6 bytes and a frame 15, so one
        // round makes 4370 frames.
        std::string entry("\x00\x03", 2);  // SETTINGS_MAX_CONCURRENT_STREAMS
        AppendUint32(entry, 100);
        for (; out_.size() - before < kWriteBytes; ++frames) {
          AppendFrame(out_, kSettings, 0, 0, entry);
        }
        break;
      }
      case HostileH2Mode::kPingFlood:
        for (; out_.size() - before < kWriteBytes; ++frames) {
          std::string opaque;
          AppendUint32(opaque, 0);
          // A PING payload must be exactly eight bytes: four zeros and a counter. The counter is
          // kept across writes, so successive PINGs differ.
          AppendUint32(opaque, static_cast<std::uint32_t>(++pings_));
          AppendFrame(out_, kPing, 0, 0, opaque);
        }
        break;
      case HostileH2Mode::kRstStreamFlood: {
        std::string code;
        AppendUint32(code, NGHTTP2_INTERNAL_ERROR);
        for (; out_.size() - before < kWriteBytes; ++frames) {
          // Goes round all streams requested so far. OnRequest adds the stream before it asks for
          // frames by hand, so the list is not empty and the remainder is defined.
          AppendFrame(out_, kRstStream, 0, streams_[frames % streams_.size()], code);
        }
        break;
      }
      case HostileH2Mode::kWindowUpdateFlood: {
        std::string increment;
        // One is the smallest increment allowed; zero would be a protocol error. Even frames go to
        // the connection, stream 0, and odd ones to the first request's stream.
        AppendUint32(increment, 1);
        for (; out_.size() - before < kWriteBytes; ++frames) {
          AppendFrame(out_, kWindowUpdate, 0, frames % 2 == 0 ? 0 : streams_.front(), increment);
        }
        break;
      }
      case HostileH2Mode::kEndlessContinuation:
        frames = AppendContinuation();
        break;
      case HostileH2Mode::kHpackBomb:
        frames = AppendBomb();
        break;
      default:
        break;
    }
    counts_.frames_sent += frames;
  }

  // Opens a header block on the first request's stream and never sets END_HEADERS, so the client
  // can neither finish the block nor accept another kind of frame. headers_sent_ makes the HEADERS
  // frame go once; later calls add only CONTINUATION frames.
  long AppendContinuation() {
    long frames = 0;
    const std::size_t before = out_.size();
    if (!headers_sent_) {
      headers_sent_ = true;
      AppendFrame(out_, kHeaders, 0, streams_.front(),
                  std::string(1, kStatus200) + HpackLiteral("x-continued", "0", false));
      ++frames;
    }
    for (; out_.size() - before < kWriteBytes; ++frames) {
      AppendFrame(out_, kContinuation, 0, streams_.front(),
                  HpackLiteral("x-continued", std::to_string(frames), false));
    }
    return frames;
  }

  long AppendBomb() {
    if (!headers_sent_) {
      headers_sent_ = true;
      bomb_ = HpackBomb(streams_.front());
    }
    long frames = 0;
    // A full frame takes 16393 bytes, so three end at 49179, still below 65536, and a fourth is
    // added whole. The 62 frames therefore go out as fifteen rounds of four and one of two.
    const std::size_t end = std::min(bomb_.size(), bomb_at_ + kWriteBytes);
    // Whole frames only: each is its nine-byte header and the length it names.
    while (bomb_at_ < end) {
      const auto* header = reinterpret_cast<const unsigned char*>(bomb_.data() + bomb_at_);
      const std::size_t length = (header[0] << 16) | (header[1] << 8) | header[2];
      out_.append(bomb_, bomb_at_, 9 + length);
      bomb_at_ += 9 + length;
      ++frames;
    }
    // Ends the generator, but by_hand_started_ stays set, so the session's frames are dropped from
    // then on as well.
    if (bomb_at_ == bomb_.size()) by_hand_wanted_ = false;
    return frames;
  }

  void OnRequest(std::int32_t id, const std::string& path) {
    ++counts_.requests;
    // Recorded before anything else, because the generators and ResetsStream both read this list.
    streams_.push_back(static_cast<std::uint32_t>(id));
    if (ByHand()) {
      // The bomb goes once, on the first stream; requests that come while
      // it is on its way must not stop it.
      if (mode_ != HostileH2Mode::kHpackBomb || !headers_sent_) by_hand_wanted_ = true;
      return;
    }
    // Only the first connection is cut short; a client that connects again gets full answers
    // there. With answered_before_goaway at 2 and streams 1, 3, 5 and 7, the first two are
    // answered, 5 sets off a GOAWAY naming 3, and 7 gets nothing.
    if (mode_ == HostileH2Mode::kGoawayMidway && first_) {
      if (answered_ < options_.answered_before_goaway) {
        Respond(id, path, false);
        last_answered_ = id;
        ++answered_;
      } else if (!goaway_submitted_) {
        goaway_submitted_ = true;
        close_when_written_ = true;
        // Streams above the one named count as not processed, so the client may send them again.
        // The id is 0 when nothing was answered.
        nghttp2_submit_goaway(session_, NGHTTP2_FLAG_NONE, last_answered_, NGHTTP2_NO_ERROR,
                              nullptr, 0);
      }
      return;
    }
    Respond(id, path, mode_ == HostileH2Mode::kResetMidAnswer && ResetsStream(path));
  }

  // Every stream whose path holds reset_path_part, in every batch; without
  // one, the connection's first stream alone. Called after the stream was
  // added to streams_.
  bool ResetsStream(const std::string& path) const {
    if (options_.reset_path_part.empty()) return streams_.size() == 1;
    return path.find(options_.reset_path_part) != std::string::npos;
  }

  void Respond(std::int32_t id, const std::string& path, bool reset_after) {
    const std::string body = options_.body ? options_.body(path) : MockAnswer(path);
    Answer& answer = answers_[id];
    // The content-length below is that of the whole body even here: for 100 bytes the client is
    // promised 100, gets 50 and then the reset.
    answer.body = reset_after ? body.substr(0, body.size() / 2) : body;
    answer.reset_after = reset_after;
    const std::string length = std::to_string(body.size());
    const nghttp2_nv headers[] = {Header(":status", "200"),
                                  Header("content-type", "application/json"),
                                  Header("content-length", length)};
    nghttp2_data_provider provider{};
    // nghttp2 pulls the body through this callback as the client's window allows, so the Answer
    // has to stay in answers_ after Respond returns.
    provider.read_callback = OnReadBody;
    nghttp2_submit_response(session_, id, headers, std::size(headers), &provider);
  }

  bool AnswersDone() const {
    // Both tests are needed: nghttp2 reports nothing to write while DATA waits for the client's
    // window, and closing then would cut an answer off. answered_sent_ rises only with END_STREAM.
    return nghttp2_session_want_write(session_) == 0 && answered_sent_ >= answered_;
  }

  void Close() {
    // Closing the socket aborts the pending read and write, and their handlers call Close again;
    // that second call must do nothing.
    if (closed_) return;
    closed_ = true;
    boost::system::error_code ignored;
    stream_.next_layer().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.next_layer().close(ignored);
  }

  static Connection& Of(void* user_data) { return *static_cast<Connection*>(user_data); }

  static int OnHeader(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name,
                      std::size_t name_size, const std::uint8_t* value, std::size_t value_size,
                      std::uint8_t, void* user_data) {
    if (std::string_view(reinterpret_cast<const char*>(name), name_size) == ":path") {
      // Kept by stream because fields arrive one at a time, before the request is complete.
      Of(user_data).paths_[frame->hd.stream_id].assign(reinterpret_cast<const char*>(value),
                                                       value_size);
    }
    return 0;
  }

  static int OnFrameReceived(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
    // nghttp2 calls this once the whole header block is in, so the path is known. The category
    // leaves out trailers, which would otherwise count as a second request.
    if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST) {
      Connection& self = Of(user_data);
      self.OnRequest(frame->hd.stream_id, self.paths_[frame->hd.stream_id]);
    }
    return 0;
  }

  // Sees only frames that nghttp2 itself made: those of the RST_STREAM flood add to frames_sent
  // and not to streams_reset.
  static int OnFrameSent(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
    Connection& self = Of(user_data);
    if (frame->hd.type == NGHTTP2_GOAWAY) ++self.counts_.goaways_sent;
    if (frame->hd.type == NGHTTP2_RST_STREAM) ++self.counts_.streams_reset;
    const bool ends = (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0 &&
                      (frame->hd.type == NGHTTP2_DATA || frame->hd.type == NGHTTP2_HEADERS);
    if (ends) {
      ++self.counts_.streams_answered;
      ++self.answered_sent_;
    }
    return 0;
  }

  static ssize_t OnReadBody(nghttp2_session*, std::int32_t id, std::uint8_t* buffer,
                            std::size_t length, std::uint32_t* flags, nghttp2_data_source*,
                            void* user_data) {
    Connection& self = Of(user_data);
    Answer& answer = self.answers_[id];
    const std::size_t left = answer.body.size() - answer.at;
    if (left > 0) {
      const std::size_t size = std::min(length, left);
      std::memcpy(buffer, answer.body.data() + answer.at, size);
      answer.at += size;
      // EOF goes with the last bytes, which saves an empty DATA frame. An answer due for a reset
      // never gets it, so its stream does not end normally.
      if (answer.at == answer.body.size() && !answer.reset_after) *flags |= NGHTTP2_DATA_FLAG_EOF;
      return static_cast<ssize_t>(size);
    }
    // Only an empty body comes here without a reset: it ends with one empty DATA frame.
    if (!answer.reset_after) {
      *flags |= NGHTTP2_DATA_FLAG_EOF;
      return 0;
    }
    // Half the body is out: the stream is reset once this frame is written.
    if (!answer.reset_posted) {
      answer.reset_posted = true;
      // Posted, because this callback runs inside the session's mem_send and the half body must be
      // written first. If a write is in flight when the handler runs, Pump returns and that
      // write's completion sends the reset.
      asio::post(self.io_, [&self, id] {
        nghttp2_submit_rst_stream(self.session_, NGHTTP2_FLAG_NONE, id, NGHTTP2_INTERNAL_ERROR);
        self.Pump();
      });
    }
    // Deferring stops nghttp2 from asking for more data on this stream while the reset is on its
    // way.
    return NGHTTP2_ERR_DEFERRED;
  }

  asio::io_context& io_;
  asio::ssl::stream<tcp::socket> stream_;
  const HostileH2Mode mode_;
  // A reference into the peer's Impl, like counts_: it holds because the destructor joins this
  // thread before Impl is destroyed.
  const HostileH2Options& options_;
  const bool first_;
  Counts& counts_;
  nghttp2_session* session_ = nullptr;
  bool session_failed_ = false;
  std::array<std::uint8_t, 16 * 1024> in_{};
  std::string out_;
  bool writing_ = false;
  bool closed_ = false;

  std::map<std::int32_t, std::string> paths_;
  std::vector<std::uint32_t> streams_;  // the requests' streams, in order
  std::map<std::int32_t, Answer> answers_;
  bool by_hand_wanted_ = false;
  bool by_hand_started_ = false;
  bool headers_sent_ = false;
  std::uint32_t pings_ = 0;
  std::string bomb_;
  std::size_t bomb_at_ = 0;
  int answered_ = 0;       // answers submitted before the GOAWAY
  int answered_sent_ = 0;  // answers written in full
  std::int32_t last_answered_ = 0;
  bool goaway_submitted_ = false;
  bool close_when_written_ = false;
};

}  // namespace

struct HostileH2Peer::Impl {
  Impl(HostileH2Mode peer_mode, HostileH2Options peer_options)
      : mode(peer_mode), options(std::move(peer_options)) {}

  // Each accepted client sets up the next wait, so the loop ends at the first error or once
  // stopping is set. All of it runs on the accept thread; the lock is for the lists shared with
  // the destructor.
  void Accept() {
    acceptor.async_accept([this](const boost::system::error_code& error, tcp::socket socket) {
      if (error) return;
      const std::lock_guard lock(mutex);
      if (stopping) return;
      auto io = std::make_shared<asio::io_context>();
      // True for the first client accepted, even if its handshake then fails.
      const bool first = connection_threads.empty();
      // Held here as well as by the thread, so that the destructor can still stop an io_context
      // whose thread has already finished.
      connection_ios.push_back(io);
      // A socket is tied to the io_context it was made with. Releasing the native handle and
      // wrapping it again moves it from accept_io to the connection's own, so its handlers run on
      // its own thread.
      connection_threads.emplace_back([this, io, first, native = socket.release()]() mutable {
        tcp::socket own(*io, tcp::v4(), native);
        Connection connection(*io, std::move(own), tls, mode, options, first, counts);
        connection.Run();
      });
      Accept();
    });
  }

  const HostileH2Mode mode;
  const HostileH2Options options;
  TempDir dir;
  std::filesystem::path ca_file;
  asio::ssl::context tls{asio::ssl::context::tls_server};
  asio::io_context accept_io;
  tcp::acceptor acceptor{accept_io};
  std::thread accept_thread;
  Counts counts;

  std::mutex mutex;
  bool stopping = false;                                          // guarded by mutex
  std::vector<std::shared_ptr<asio::io_context>> connection_ios;  // guarded by mutex
  std::vector<std::thread> connection_threads;                    // guarded by mutex
};

HostileH2Peer::HostileH2Peer(HostileH2Mode mode, HostileH2Options options)
    : impl_(std::make_unique<Impl>(mode, std::move(options))) {
  // Local to the constructor: OpenSSL takes its own references to the certificate and key. Only
  // the CA certificate is written out, for clients to trust.
  const mock::TestCA ca = mock::MakeTestCA();
  impl_->ca_file = impl_->dir.Write("hostile-h2-ca.pem", mock::ToPEM(ca.ca_certificate.get()));
  SSL_CTX* native = impl_->tls.native_handle();
  if (SSL_CTX_use_certificate(native, ca.server_certificate.get()) != 1 ||
      SSL_CTX_use_PrivateKey(native, ca.server_key.get()) != 1) {
    throw std::runtime_error("cannot load the hostile peer's certificate");
  }
  SSL_CTX_set_alpn_select_cb(native, SelectH2, nullptr);
  // Port 0 lets the system choose a free one; port() reads the choice back from the acceptor.
  const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  // Queued before the thread starts: run returns at once when it has nothing to wait for.
  impl_->Accept();
  impl_->accept_thread = std::thread([this] { impl_->accept_io.run(); });
}

HostileH2Peer::~HostileH2Peer() {
  // The accept thread ends first, so no connection can be added afterwards and the list taken
  // below is complete.
  impl_->accept_io.stop();
  impl_->accept_thread.join();
  std::vector<std::thread> threads;
  {
    const std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
    // A stop is remembered, so a thread that has not reached run yet returns from it at once. This
    // also ends floods that would go on as long as the client reads.
    for (const auto& io : impl_->connection_ios) io->stop();
    threads.swap(impl_->connection_threads);
  }
  for (std::thread& thread : threads) thread.join();
}

int HostileH2Peer::port() const { return impl_->acceptor.local_endpoint().port(); }

std::string HostileH2Peer::url() const { return "https://127.0.0.1:" + std::to_string(port()); }

const std::filesystem::path& HostileH2Peer::ca_file() const { return impl_->ca_file; }

const HostileH2Peer::Counts& HostileH2Peer::counts() const { return impl_->counts; }

}  // namespace fathomly::testing
