// The HTTP client's connection reuse against a small scripted server on
// loopback: a kept-alive connection that the server has closed is replaced
// without failing the call, and only such a connection is tried twice.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "https/pooled_http_client.h"

namespace fathomly::https {
namespace {

// Answers each request with a fixed 200 answer, but closes a connection
// without a word when a request arrives after answers_per_connection
// answers on it, as a server does when its keep-alive time ran out just as
// the request came.
class ScriptedServer {
 public:
  explicit ScriptedServer(int answers_per_connection)
      : answers_per_connection_(answers_per_connection) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_, 8) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ADD_FAILURE() << "cannot listen on loopback";
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~ScriptedServer() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }

  std::string URL() const { return "http://127.0.0.1:" + std::to_string(port_) + "/x"; }
  int connections() const { return connections_; }

 private:
  void Serve() {
    while (!stop_) {
      pollfd waiting{listener_, POLLIN, 0};
      if (::poll(&waiting, 1, 20) <= 0) continue;
      const int connection = ::accept(listener_, nullptr, nullptr);
      if (connection < 0) continue;
      ++connections_;
      ServeConnection(connection);
      ::close(connection);
    }
  }

  void ServeConnection(int connection) {
    std::string received;
    char buffer[4096];
    for (int answered = 0;;) {
      pollfd waiting{connection, POLLIN, 0};
      if (stop_ || ::poll(&waiting, 1, 20) < 0) return;
      if (waiting.revents == 0) continue;
      const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
      if (got <= 0) return;
      received.append(buffer, static_cast<std::size_t>(got));
      if (received.find("\r\n\r\n") == std::string::npos) continue;
      received.clear();
      if (answered == answers_per_connection_) return;
      static const std::string kAnswer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
      if (::send(connection, kAnswer.data(), kAnswer.size(), MSG_NOSIGNAL) < 0) return;
      ++answered;
    }
  }

  const int answers_per_connection_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

TEST(PooledHTTPClient, ConnectionClosedAsTheNextRequestCameIsReplaced) {
  ScriptedServer server(1);
  PooledHTTPClient client(HTTPClientOptions{});
  for (int call = 0; call < 3; ++call) {
    const Result<HTTPResponse> response = client.Do(HTTPRequest{server.URL(), {}});
    ASSERT_TRUE(response.ok()) << "call " << call << ": " << response.error().message;
    EXPECT_EQ(response->body, "ok");
  }
  EXPECT_EQ(server.connections(), 3);
}

TEST(PooledHTTPClient, KeptAliveConnectionCarriesTheNextCalls) {
  ScriptedServer server(100);
  PooledHTTPClient client(HTTPClientOptions{});
  for (int call = 0; call < 3; ++call) {
    ASSERT_TRUE(client.Do(HTTPRequest{server.URL(), {}}).ok());
  }
  EXPECT_EQ(server.connections(), 1);
}

TEST(PooledHTTPClient, NewConnectionThatClosesWithoutAnswerFailsTheCallAtOnce) {
  ScriptedServer server(0);
  PooledHTTPClient client(HTTPClientOptions{});
  const Result<HTTPResponse> response = client.Do(HTTPRequest{server.URL(), {}});
  ASSERT_FALSE(response.ok());
  EXPECT_EQ(response.error().message,
            "Get \"" + server.URL() + "\": connection closed before an answer arrived");
  EXPECT_EQ(server.connections(), 1);
}

TEST(PooledHTTPClient, UnusableURLOrProxyFailsBeforeAnyConnection) {
  HTTPClientOptions options;
  options.proxies = ProxySettings("socks5://127.0.0.1:1080", "", "");
  PooledHTTPClient client(options);
  const std::pair<std::string, std::string> cases[] = {
      {"ftp://127.0.0.1/x", "parse \"ftp://127.0.0.1/x\": unsupported protocol scheme \"ftp\""},
      {"http://127.0.0.1:1/x", "proxy \"socks5://127.0.0.1:1080\""},
  };
  for (const auto& [url, reason] : cases) {
    const Result<HTTPResponse> response = client.Do(HTTPRequest{url, {}});
    ASSERT_FALSE(response.ok()) << url;
    EXPECT_TRUE(response.error().message.starts_with("Get \"" + url + "\": " + reason))
        << response.error().message;
  }
}

// A password in the call's URL or in the proxy's never shows in the error,
// whichever part of the call fails.
TEST(PooledHTTPClient, PasswordsInURLsNeverShowInErrors) {
  struct Case {
    std::string url;
    std::string http_proxy;
    std::string message;
  };
  const Case cases[] = {
      {"http://user:s3cr3t@127.0.0.1:1/x", "",
       "Get \"http://user:xxxxx@127.0.0.1:1/x\": parse \"http://user:xxxxx@127.0.0.1:1/x\": user "
       "information in the URL is not supported"},
      {"http://user:s3/cr3t@127.0.0.1:1/x", "",
       "Get \"http://user:xxxxx@127.0.0.1:1/x\": parse \"http://user:xxxxx@127.0.0.1:1/x\": user "
       "information in the URL is not supported"},
      {"http://127.0.0.1:1/x", "http://user:s3cr3t@127.0.0.1:99999",
       "Get \"http://127.0.0.1:1/x\": proxy \"http://user:xxxxx@127.0.0.1:99999\": bad port "
       "\"99999\""},
  };
  for (const Case& c : cases) {
    HTTPClientOptions options;
    options.proxies = ProxySettings(c.http_proxy, "", "");
    PooledHTTPClient client(options);
    const Result<HTTPResponse> response = client.Do(HTTPRequest{c.url, {}});
    ASSERT_FALSE(response.ok()) << c.url;
    EXPECT_EQ(response.error().message, c.message);
  }
}

}  // namespace
}  // namespace fathomly::https
