// The server with a TLS listener: HTTP over the TLS stream (kept alive and
// pipelined), the handshake's deadline, plain HTTP sent to a TLS port, and a
// shutdown that finds connections in the handshake or idle.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <boost/asio/buffer.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "http/mux.h"
#include "mock_api/test_ca.h"
#include "raw_client.h"
#include "running_server.h"

namespace fathomly::http {
namespace {

namespace beast_http = boost::beast::http;
namespace ssl = boost::asio::ssl;
using namespace std::chrono_literals;
using boost::asio::ip::tcp;
using testing::Get;
using testing::RawClient;
using testing::Response;
using testing::RunningServer;

Handler Routes() {
  auto mux = std::make_shared<Mux>();
  (void)mux->Handle("/fast", [](ResponseWriter& w, const Request& r) {
    w.Write("fast " + r.header.Get("X-Number"));
  });
  return [mux](ResponseWriter& w, const Request& r) { mux->ServeHTTP(w, r); };
}

// A server certificate of a test CA, and the options of a server that
// serves TLS with it; the provider counts the connections it was asked for.
class TLSServerTest : public ::testing::Test {
 protected:
  TLSServerTest() : ca_(mock::MakeTestCA()) {
    const std::string certificate = mock::ToPEM(ca_.server_certificate.get());
    const std::string key = mock::KeyToPEM(ca_.server_key.get());
    server_context_->use_certificate_chain(boost::asio::buffer(certificate));
    server_context_->use_private_key(boost::asio::buffer(key), ssl::context::pem);
    client_context_.add_certificate_authority(
        boost::asio::buffer(mock::ToPEM(ca_.ca_certificate.get())));
    client_context_.set_verify_mode(ssl::verify_peer);
  }

  ServerOptions TLSOptions(std::chrono::nanoseconds read_timeout = 60s,
                           std::chrono::nanoseconds head_timeout = kDefaultRequestHeadTimeout) {
    ServerOptions options;
    options.request_read_timeout = read_timeout;
    options.request_head_timeout = head_timeout;
    options.tls_context = [context = server_context_, asked = asked_] {
      ++*asked;
      return context;
    };
    return options;
  }

  // A TLS client connected to port, handshake done.
  std::unique_ptr<ssl::stream<tcp::socket>> Connect(int port) {
    auto stream = std::make_unique<ssl::stream<tcp::socket>>(io_, client_context_);
    stream->next_layer().connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"),
                                               static_cast<unsigned short>(port)));
    stream->handshake(ssl::stream_base::client);
    return stream;
  }

  // Reads one answer; a server that does not send it within 5 s fails the
  // test instead of hanging it (the socket is shut down under the read).
  Response Read(ssl::stream<tcp::socket>& stream) {
    auto reading = std::async(std::launch::async, [&] {
      Response response;
      beast_http::read(stream, buffer_, response);
      return response;
    });
    if (reading.wait_for(5s) != std::future_status::ready) {
      ::shutdown(stream.next_layer().native_handle(), SHUT_RDWR);
      ADD_FAILURE() << "no answer within 5 s";
    }
    return reading.get();
  }

  mock::TestCA ca_;
  std::shared_ptr<ssl::context> server_context_ =
      std::make_shared<ssl::context>(ssl::context::tls_server);
  std::shared_ptr<std::atomic<int>> asked_ = std::make_shared<std::atomic<int>>(0);
  boost::asio::io_context io_;
  ssl::context client_context_{ssl::context::tls_client};
  boost::beast::flat_buffer buffer_;
};

TEST_F(TLSServerTest, AnswersKeptAliveAndPipelinedRequestsOverTLS) {
  RunningServer server(Routes(), TLSOptions());
  auto stream = Connect(server.port());
  // Two requests in two TLS records that reach the server in one TCP
  // segment (corked): the server takes both records off the socket at once
  // and decrypts only the first, so the second waits inside the TLS stream,
  // not on the socket.
  const int fd = stream->next_layer().native_handle();
  int cork = 1;
  ASSERT_EQ(::setsockopt(fd, IPPROTO_TCP, TCP_CORK, &cork, sizeof(cork)), 0);
  boost::asio::write(*stream, boost::asio::buffer(Get("/fast", "X-Number: 1\r\n")));
  boost::asio::write(*stream, boost::asio::buffer(Get("/fast", "X-Number: 2\r\n")));
  cork = 0;
  ASSERT_EQ(::setsockopt(fd, IPPROTO_TCP, TCP_CORK, &cork, sizeof(cork)), 0);
  EXPECT_EQ(Read(*stream).body(), "fast 1");
  EXPECT_EQ(Read(*stream).body(), "fast 2");
  // And two in one record.
  const std::string two = Get("/fast", "X-Number: 4\r\n") + Get("/fast", "X-Number: 5\r\n");
  boost::asio::write(*stream, boost::asio::buffer(two));
  EXPECT_EQ(Read(*stream).body(), "fast 4");
  EXPECT_EQ(Read(*stream).body(), "fast 5");
  // The connection then waits, idle, for the next one.
  std::this_thread::sleep_for(50ms);
  boost::asio::write(*stream, boost::asio::buffer(Get("/fast", "X-Number: 3\r\n")));
  const Response third = Read(*stream);
  EXPECT_EQ(third.result_int(), 200);
  EXPECT_EQ(third.body(), "fast 3");
  EXPECT_EQ(asked_->load(), 1);

  auto second_connection = Connect(server.port());
  boost::asio::write(*second_connection, boost::asio::buffer(Get("/fast")));
  EXPECT_EQ(Read(*second_connection).result_int(), 200);
  EXPECT_EQ(asked_->load(), 2);  // a context for each connection
}

TEST_F(TLSServerTest, ClosesAClientThatNeverStartsTheHandshake) {
  RunningServer server(Routes(), TLSOptions(200ms));
  RawClient silent(server.port());
  EXPECT_TRUE(silent.ClosedByPeer(5s));
}

// After the handshake the client says nothing: the head limit, which began
// at the accept, still runs.
TEST_F(TLSServerTest, ClosesAClientSilentAfterTheHandshakeAtTheHeadLimit) {
  constexpr auto kHeadTimeout = 300ms;
  RunningServer server(Routes(), TLSOptions(60s, kHeadTimeout));
  const auto begun = std::chrono::steady_clock::now();
  auto stream = Connect(server.port());
  auto reading = std::async(std::launch::async, [&] {
    char byte = 0;
    boost::system::error_code ec;
    stream->read_some(boost::asio::buffer(&byte, 1), ec);
    return ec;
  });
  if (reading.wait_for(5s) != std::future_status::ready) {
    ::shutdown(stream->next_layer().native_handle(), SHUT_RDWR);
    ADD_FAILURE() << "still open after 5 s";
  }
  EXPECT_TRUE(reading.get());  // the end of the stream, however the close reads
  EXPECT_GE(std::chrono::steady_clock::now() - begun, kHeadTimeout);
}

// Endless chunked framing over TLS: refused with 413 once over the cap, as
// on plain HTTP, rather than buffered until the read limit.
TEST_F(TLSServerTest, RefusesEndlessChunkedFraming) {
  const std::string head = "POST /fast HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
  const struct {
    std::string start;
    std::string filler;
  } cases[] = {{head + "5;name=", std::string(4096, 'v')},
               {head + "5\r\nhello\r\n0\r\n", "X-Trailer: " + std::string(100, 't') + "\r\n"}};
  RunningServer server(Routes(), TLSOptions());
  for (const auto& c : cases) {
    auto stream = Connect(server.port());
    // A first exchange takes what the server sends after the handshake (TLS
    // 1.3 session tickets): from then on the socket is readable only once
    // the server answers.
    boost::asio::write(*stream, boost::asio::buffer(Get("/fast")));
    ASSERT_EQ(Read(*stream).result_int(), 200);
    boost::asio::write(*stream, boost::asio::buffer(c.start));
    pollfd readable{.fd = stream->next_layer().native_handle(), .events = POLLIN, .revents = 0};
    std::size_t sent = 0;
    while (sent < (64u << 20) && ::poll(&readable, 1, 0) == 0) {
      boost::system::error_code ec;
      sent += boost::asio::write(*stream, boost::asio::buffer(c.filler), ec);
      if (ec) break;
    }
    const Response response = Read(*stream);
    EXPECT_EQ(response.result_int(), 413) << c.start;
    EXPECT_FALSE(response.keep_alive());
  }
}

TEST_F(TLSServerTest, DoesNotAnswerPlainHTTP) {
  RunningServer server(Routes(), TLSOptions());
  RawClient plain(server.port());
  plain.Send(Get("/fast"));
  const std::string received = plain.ReadRaw(5s);
  EXPECT_EQ(received.find("HTTP/1."), std::string::npos) << received;
  EXPECT_EQ(received.find("fast"), std::string::npos) << received;
}

TEST_F(TLSServerTest, ShutdownClosesConnectionsInTheHandshakeAndIdleOnes) {
  RunningServer server(Routes(), TLSOptions());
  auto idle = Connect(server.port());
  boost::asio::write(*idle, boost::asio::buffer(Get("/fast")));
  ASSERT_EQ(Read(*idle).result_int(), 200);
  RawClient in_handshake(server.port());
  in_handshake.Send(std::string_view("\x16\x03\x01", 3));  // the start of a ClientHello
  std::this_thread::sleep_for(50ms);
  // Neither holds a request, so neither delays the stop: well within the
  // 60-second read deadline.
  const ShutdownResult result = server.Shutdown(5s);
  EXPECT_TRUE(result.ok()) << result.message;
  EXPECT_TRUE(in_handshake.ClosedByPeer(1s));
}

}  // namespace
}  // namespace fathomly::http
