/*
 * Drives an nghttp2 client session over one TLS connection, with asynchronous reads and writes
 * that run on the thread calling Get. Get submits the requests, Flush moves the session's output
 * to the socket, Read feeds arriving bytes to the session, and the session's callbacks fill in the
 * exchanges and totals. CheckDone, Stop or the deadline ends the loop by stopping the io_context.
 * The session and the totals last as long as the connection, while exchanges, open and limits are
 * set anew by each Get.
 */
#include "support/h2_client.h"

#include <nghttp2/nghttp2.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <map>
#include <stdexcept>
#include <string_view>

namespace fathomly::testing {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// ALPN puts a one-byte length before each name, so a name must fit in 255 bytes. {"h2",
// "http/1.1"} becomes 2, "h2", 8, "http/1.1": 12 bytes.
std::string AlpnWireForm(const std::vector<std::string>& protocols) {
  std::string wire;
  for (const std::string& protocol : protocols) {
    wire += static_cast<char>(protocol.size());
    wire += protocol;
  }
  return wire;
}

// Views, not strings: a name written as a literal must not become a
// temporary that ends before the request is submitted.
nghttp2_nv Header(std::string_view name, std::string_view value) {
  // nghttp2 copies the names and values; it never writes through these.
  return {reinterpret_cast<std::uint8_t*>(const_cast<char*>(name.data())),
          reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.data())), name.size(),
          value.size(), NGHTTP2_NV_FLAG_NONE};
}

}  // namespace

// One connection's state and the handlers that advance it. Members are destroyed in reverse order,
// so stream and deadline go before the io and tls they refer to.
struct H2Client::Impl {
  asio::io_context io;
  asio::ssl::context tls{asio::ssl::context::tls_client};
  asio::ssl::stream<tcp::socket> stream{io, tls};
  asio::steady_timer deadline{io};
  std::string protocol;
  nghttp2_session* session = nullptr;
  H2Received received;
  H2Limits limits;
  std::vector<H2Exchange> exchanges;
  std::map<std::int32_t, std::size_t> open;  // stream id to its place in exchanges
  Clock::time_point started;
  std::array<std::uint8_t, 16 * 1024> in{};
  // Lent to the write in flight, so it may be cleared or extended only while writing is false.
  std::string out;
  // At most one read is pending. It can outlast a Get; the next Get then finds this set and starts
  // no second read into the same buffer.
  bool reading = false;
  bool writing = false;
  bool broken = false;        // no more exchanges on this connection
  bool write_failed = false;  // the server closed its end; only reading goes on

  ~Impl() {
    if (session != nullptr) nghttp2_session_del(session);
  }

  void Stop() {
    broken = true;
    io.stop();
  }

  // After a GOAWAY the connection is read on until the server closes it,
  // however soon the streams have all ended.
  void CheckDone() {
    const bool all_ended = open.empty() && !received.goaway;
    if (broken || (!limits.read_until_limit && all_ended)) io.stop();
  }

  void Read() {
    if (reading || broken) return;
    reading = true;
    stream.async_read_some(
        asio::buffer(in), [this](const boost::system::error_code& error, std::size_t size) {
          reading = false;
          if (error) {
            received.closed_by_server = true;
            return Stop();
          }
          received.wire_bytes += static_cast<long long>(size);
          const ssize_t used = nghttp2_session_mem_recv(session, in.data(), size);
          if (used < 0) {
            // A callback that stopped at a limit also ends up here, so hit_limit and session_error
            // can both be set. An earlier message is kept.
            if (received.session_error.empty()) received.session_error = nghttp2_strerror(used);
            return Stop();
          }
          // Checked after the session has taken the bytes, so the total can pass the limit by up
          // to one buffer: with a limit of 1000, a first read of 1500 is still processed.
          if (received.wire_bytes > limits.max_wire_bytes) {
            received.hit_limit = true;
            return Stop();
          }
          // Receiving may have queued acknowledgements and window updates; unless they go out, the
          // server can run out of window and stall. Read is called even when CheckDone has just
          // stopped the loop, and then stays pending for the next Get.
          Flush();
          CheckDone();
          Read();
        });
  }

  void Flush() {
    if (writing || broken || write_failed) return;
    out.clear();
    for (;;) {
      const std::uint8_t* data = nullptr;
      const ssize_t size = nghttp2_session_mem_send(session, &data);
      if (size < 0) {
        received.session_error = nghttp2_strerror(size);
        return Stop();
      }
      if (size == 0) break;
      // nghttp2's pointer is good only until the next mem_send call, so each piece is copied and
      // one write carries them all.
      out.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(size));
    }
    if (out.empty()) return;
    writing = true;
    asio::async_write(stream, asio::buffer(out),
                      [this](const boost::system::error_code& error, std::size_t) {
                        writing = false;
                        // A server that closed its end after its last
                        // frames fails the write first: what it sent is
                        // still read, and the read then ends the connection.
                        if (error) {
                          received.closed_by_server = true;
                          write_failed = true;
                          return;
                        }
                        // Flush does nothing while a write is in flight, so whatever was queued
                        // meanwhile is picked up here.
                        Flush();
                      });
  }

  // Null for a stream that the current Get does not have open: stream 0, one already closed, or
  // one left over from an earlier Get. The callbacks then skip the per-stream records.
  H2Exchange* Find(std::int32_t id) {
    const auto found = open.find(id);
    return found == open.end() ? nullptr : &exchanges[found->second];
  }

  static Impl& Of(void* user_data) { return *static_cast<Impl*>(user_data); }

  static int OnBeginFrame(nghttp2_session*, const nghttp2_frame_hd* frame, void* user_data) {
    Impl& self = Of(user_data);
    if (frame->type < self.received.frames.size()) ++self.received.frames[frame->type];
    // The sum covers the whole connection, not one Get. With max_frames 3 the third frame passes
    // and the fourth fails the callback, which makes mem_recv return an error and Read stop.
    long total = 0;
    for (const long count : self.received.frames) total += count;
    if (total > self.limits.max_frames) {
      self.received.hit_limit = true;
      return NGHTTP2_ERR_CALLBACK_FAILURE;
    }
    return 0;
  }

  static int OnHeader(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name,
                      std::size_t name_size, const std::uint8_t* value, std::size_t value_size,
                      std::uint8_t, void* user_data) {
    Impl& self = Of(user_data);
    self.received.header_bytes += static_cast<long long>(name_size + value_size);
    if (self.received.header_bytes > self.limits.max_header_bytes) {
      self.received.hit_limit = true;
      return NGHTTP2_ERR_CALLBACK_FAILURE;
    }
    const std::string_view key(reinterpret_cast<const char*>(name), name_size);
    H2Exchange* exchange = self.Find(frame->hd.stream_id);
    if (exchange != nullptr && key == ":status") {
      const int status = std::stoi(std::string(reinterpret_cast<const char*>(value), value_size));
      // Interim answers do not count: 103 followed by 200 records 200, and 103 alone leaves 0.
      if (status >= 200) exchange->status = status;
    }
    return 0;
  }

  static int OnDataChunk(nghttp2_session*, std::uint8_t, std::int32_t id, const std::uint8_t* data,
                         std::size_t size, void* user_data) {
    if (H2Exchange* exchange = Of(user_data).Find(id)) {
      exchange->body.append(reinterpret_cast<const char*>(data), size);
    }
    return 0;
  }

  static int OnFrameReceived(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
    Impl& self = Of(user_data);
    if (frame->hd.type == NGHTTP2_GOAWAY) {
      self.received.goaway = true;
      self.received.goaway_last_stream = frame->goaway.last_stream_id;
    }
    // The type is checked too because the same flag bit means ACK on SETTINGS and PING frames.
    const bool ends = (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0 &&
                      (frame->hd.type == NGHTTP2_DATA || frame->hd.type == NGHTTP2_HEADERS);
    if (H2Exchange* exchange = self.Find(frame->hd.stream_id); exchange != nullptr && ends) {
      exchange->ended = true;
    }
    return 0;
  }

  static int OnStreamClosed(nghttp2_session*, std::int32_t id, std::uint32_t error_code,
                            void* user_data) {
    Impl& self = Of(user_data);
    if (H2Exchange* exchange = self.Find(id)) {
      // A close with NO_ERROR still counts as a reset when no END_STREAM came first. This relies
      // on nghttp2 calling OnFrameReceived for the last frame before it closes the stream.
      exchange->reset = error_code != NGHTTP2_NO_ERROR || !exchange->ended;
      exchange->reset_code = error_code;
      exchange->took = Clock::now() - self.started;
      self.open.erase(id);
    }
    return 0;
  }
};

H2Client::H2Client(int port, const std::filesystem::path& ca_file, std::vector<std::string> alpn)
    : impl_(std::make_unique<Impl>()) {
  impl_->tls.load_verify_file(ca_file.string());
  impl_->tls.set_verify_mode(asio::ssl::verify_peer);
  SSL* ssl = impl_->stream.native_handle();
  // Without this, verification would accept any certificate the CA signed, whatever its name. It
  // has to be set before the handshake.
  X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), "127.0.0.1");
  const std::string wire = AlpnWireForm(alpn);
  if (!wire.empty()) {
    SSL_set_alpn_protos(ssl, reinterpret_cast<const unsigned char*>(wire.data()),
                        static_cast<unsigned>(wire.size()));
  }
  impl_->stream.next_layer().connect(
      tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
  impl_->stream.next_layer().set_option(tcp::no_delay(true));
  impl_->stream.handshake(asio::ssl::stream_base::client);
  const unsigned char* chosen = nullptr;
  unsigned chosen_length = 0;
  SSL_get0_alpn_selected(ssl, &chosen, &chosen_length);
  impl_->protocol.assign(reinterpret_cast<const char*>(chosen), chosen_length);
  // The session stays null for any other protocol, which is what makes Get throw.
  if (impl_->protocol != "h2") return;

  nghttp2_session_callbacks* callbacks = nullptr;
  nghttp2_session_callbacks_new(&callbacks);
  nghttp2_session_callbacks_set_on_begin_frame_callback(callbacks, Impl::OnBeginFrame);
  nghttp2_session_callbacks_set_on_header_callback(callbacks, Impl::OnHeader);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, Impl::OnDataChunk);
  nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, Impl::OnFrameReceived);
  nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, Impl::OnStreamClosed);
  // The client is there to watch what a server sends: nghttp2's own guard
  // against a flood of frames that want an answer (SETTINGS, PING) is
  // lifted, so that it reads on to the test's limits.
  nghttp2_option* option = nullptr;
  nghttp2_option_new(&option);
  nghttp2_option_set_max_outbound_ack(option, 1 << 30);
  // The session keeps this Impl pointer for its callbacks; the address holds because Impl lives on
  // the heap behind impl_. nghttp2 copies callbacks and options, so both are freed before the
  // result is checked and the throw leaks neither.
  const int made = nghttp2_session_client_new2(&impl_->session, callbacks, impl_.get(), option);
  nghttp2_option_del(option);
  nghttp2_session_callbacks_del(callbacks);
  if (made != 0) throw std::runtime_error("cannot make an HTTP/2 session");
  // Only queued: the connection preface and SETTINGS go out with the first Get's Flush.
  nghttp2_submit_settings(impl_->session, NGHTTP2_FLAG_NONE, nullptr, 0);
}

H2Client::~H2Client() = default;

const std::string& H2Client::protocol() const { return impl_->protocol; }

const H2Received& H2Client::received() const { return impl_->received; }

std::vector<H2Exchange> H2Client::Get(const std::vector<std::string>& paths,
                                      const H2Headers& headers, const H2Limits& limits) {
  if (impl_->session == nullptr) throw std::logic_error("the server did not choose h2");
  Impl& self = *impl_;
  self.limits = limits;
  self.exchanges.assign(paths.size(), {});
  self.open.clear();
  const std::string method = "GET";
  const std::string scheme = "https";
  const std::string authority = "127.0.0.1";
  for (std::size_t i = 0; i < paths.size(); ++i) {
    self.exchanges[i].path = paths[i];
    std::vector<nghttp2_nv> fields = {Header(":method", method), Header(":scheme", scheme),
                                      Header(":authority", authority), Header(":path", paths[i])};
    // HTTP/2 requires pseudo-headers to come before all other fields, so the caller's headers are
    // appended.
    for (const auto& [name, value] : headers) fields.push_back(Header(name, value));
    const std::int32_t id = nghttp2_submit_request(self.session, nullptr, fields.data(),
                                                   fields.size(), nullptr, nullptr);
    if (id < 0) throw std::runtime_error(nghttp2_strerror(id));
    self.open[id] = i;
  }
  // On a connection that has already ended nothing is sent: each exchange comes back with its
  // path, status 0 and ended false.
  if (self.broken) return std::move(self.exchanges);
  self.started = Clock::now();
  // The previous run left the io_context stopped, and run would return at once without this.
  self.io.restart();
  self.deadline.expires_after(limits.timeout);
  self.deadline.async_wait([&self](const boost::system::error_code& error) {
    // A cancelled wait arrives with an error; only a real expiry may stop the loop.
    if (!error) self.io.stop();
  });
  self.Flush();
  self.Read();
  self.io.run();
  // Streams still open are left as they stand: later frames of theirs go
  // unrecorded.
  self.open.clear();
  self.deadline.cancel();
  // The cancelled wait's handler runs now, while its io_context still lives.
  self.io.restart();
  self.io.poll();
  return std::move(self.exchanges);
}

}  // namespace fathomly::testing
