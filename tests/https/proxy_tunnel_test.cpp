// Calls through an HTTP proxy, end to end: a small proxy on loopback in
// front of the mock NextDNS API sees the CONNECT for an https target and the
// absolute-form GET for an http one, with the Proxy-Authorization the
// proxy's URL asks for; no_proxy and a proxy that is not there behave as
// they should.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "api/nextdns_client.h"
#include "https/body_excerpt.h"
#include "https/pooled_http_client.h"
#include "support/api_fakes.h"
#include "support/mock_api.h"
#include "support/process.h"
#include "support/reports.h"
#include "utils/unique_fd.h"

namespace fathomly::https {
namespace {

using api::NewClient;
using api::NextDNSClient;
using api::ReportAnswer;
using api::ReportDefinition;
using api::Reports;
using api::testing::CollectStatus;
using api::testing::RecordingLogger;
using api::testing::Scrape;
using fathomly::testing::MockAPI;
using utils::UniqueFd;

constexpr const char* kKey = "proxy-test-key";
constexpr const char* kStatusPath = "/profiles/abc123/analytics/status";
// base64("user:p@ss"), as the proxy URL "http://user:p%40ss@..." must send it.
constexpr const char* kUserPass = "Basic dXNlcjpwQHNz";

// ---- a small HTTP proxy on 127.0.0.1 ----

// One request head the proxy read.
struct ProxyRequest {
  std::string method;         // "CONNECT" or "GET"
  std::string target;         // "127.0.0.1:PORT" or "http://127.0.0.1:PORT/..."
  std::string authorization;  // the Proxy-Authorization value; "" when none came
};

bool operator==(const ProxyRequest& a, const ProxyRequest& b) {
  return a.method == b.method && a.target == b.target && a.authorization == b.authorization;
}
void PrintTo(const ProxyRequest& r, std::ostream* os) {
  *os << r.method << " " << r.target << " [" << r.authorization << "]";
}

bool SendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

UniqueFd ConnectToLoopback(std::uint16_t port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return {};
  return fd;
}

// The port of "127.0.0.1:PORT" at the start of text; nothing for any other
// host, so that the proxy never reaches past loopback.
std::optional<std::uint16_t> LoopbackPort(std::string_view text) {
  constexpr std::string_view kHost = "127.0.0.1:";
  if (!text.starts_with(kHost)) return std::nullopt;
  const int port = std::atoi(std::string(text.substr(kHost.size())).c_str());
  if (port <= 0 || port > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(port);
}

// Accepts connections on its own thread and serves each on another: a
// CONNECT opens a tunnel, an absolute-form GET is sent on to its target in
// origin form with "Connection: close", so every forwarded GET has a
// connection of its own. With required_authorization set, a request without
// exactly that Proxy-Authorization value gets a 407 with refusal_reason as
// its reason phrase.
class TestProxy {
 public:
  explicit TestProxy(std::string required_authorization = "",
                     std::string refusal_reason = "Proxy Authentication Required")
      : required_authorization_(std::move(required_authorization)),
        refusal_reason_(std::move(refusal_reason)) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) ADD_FAILURE() << "pipe";
    stop_read_.reset(ends[0]);
    stop_write_.reset(ends[1]);
    listener_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_.get(), 8) != 0 ||
        ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ADD_FAILURE() << "cannot listen on loopback";
    }
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { Accept(); });
  }

  // The byte in the pipe stays unread, so every wait sees it from now on.
  ~TestProxy() {
    if (::write(stop_write_.get(), "x", 1) != 1) ADD_FAILURE() << "cannot stop the proxy";
    acceptor_.join();
    for (std::thread& worker : workers_) worker.join();
  }

  // "http://[user_info@]127.0.0.1:PORT"
  std::string URL(const std::string& user_info = "") const {
    return "http://" + (user_info.empty() ? "" : user_info + "@") +
           "127.0.0.1:" + std::to_string(port_);
  }
  int connections() const { return connections_; }
  std::vector<ProxyRequest> requests() const {
    const std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void Accept() {
    while (WaitReadable(listener_.get())) {
      UniqueFd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!client.valid()) continue;
      ++connections_;
      workers_.emplace_back([this, fd = std::move(client)]() mutable { Serve(std::move(fd)); });
    }
  }

  // Waits for fd to have bytes (or its end); false once the proxy stops.
  bool WaitReadable(int fd) const {
    pollfd waiting[2] = {{fd, POLLIN, 0}, {stop_read_.get(), POLLIN, 0}};
    return ::poll(waiting, 2, -1) > 0 && waiting[1].revents == 0;
  }

  void Serve(UniqueFd client) {
    std::string head;
    std::string rest;  // bytes that came after the head
    if (!ReadHead(client.get(), head, rest)) return;
    const ProxyRequest request = Parse(head);
    {
      const std::lock_guard lock(mutex_);
      requests_.push_back(request);
    }
    if (!required_authorization_.empty() && request.authorization != required_authorization_) {
      SendAll(client.get(),
              "HTTP/1.1 407 " + refusal_reason_ +
                  "\r\n"
                  "Proxy-Authenticate: Basic realm=\"test\"\r\nContent-Length: 0\r\n\r\n");
      return;
    }
    const bool tunnel = request.method == "CONNECT";
    const std::optional<std::uint16_t> port = TargetPort(request);
    UniqueFd server = port ? ConnectToLoopback(*port) : UniqueFd();
    if (!server.valid()) {
      SendAll(client.get(), "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
      return;
    }
    const bool started = tunnel
                             ? SendAll(client.get(), "HTTP/1.1 200 Connection established\r\n\r\n")
                             : SendAll(server.get(), OriginFormHead(head, request));
    if (started && SendAll(server.get(), rest)) Relay(client.get(), server.get());
  }

  // Reads up to and including the empty line that ends a request head.
  bool ReadHead(int fd, std::string& head, std::string& rest) const {
    char buffer[4096];
    std::size_t end = std::string::npos;
    while ((end = head.find("\r\n\r\n")) == std::string::npos) {
      if (!WaitReadable(fd)) return false;
      const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
      if (got <= 0) return false;
      head.append(buffer, static_cast<std::size_t>(got));
    }
    rest = head.substr(end + 4);
    head.resize(end + 4);
    return true;
  }

  // The loopback port the request is for: of "127.0.0.1:PORT" for a
  // CONNECT, of "http://127.0.0.1:PORT/..." for anything else.
  static std::optional<std::uint16_t> TargetPort(const ProxyRequest& request) {
    std::string_view target = request.target;
    if (request.method != "CONNECT") {
      if (!target.starts_with("http://")) return std::nullopt;
      target.remove_prefix(7);
    }
    return LoopbackPort(target);
  }

  static ProxyRequest Parse(const std::string& head) {
    ProxyRequest request;
    const std::size_t space = head.find(' ');
    request.method = head.substr(0, space);
    request.target = head.substr(space + 1, head.find(' ', space + 1) - space - 1);
    constexpr std::string_view kHeader = "\r\nProxy-Authorization: ";
    if (const std::size_t at = head.find(kHeader); at != std::string::npos) {
      const std::size_t start = at + kHeader.size();
      request.authorization = head.substr(start, head.find("\r\n", start) - start);
    }
    return request;
  }

  // The head as the target server wants it: the path instead of the whole
  // URL, the proxy's own header left out, and a close after the answer.
  static std::string OriginFormHead(const std::string& head, const ProxyRequest& request) {
    const std::string path = request.target.substr(request.target.find('/', 7));
    std::string result = request.method + " " + path + " HTTP/1.1\r\n";
    std::size_t line = head.find("\r\n") + 2;
    for (std::size_t next; (next = head.find("\r\n", line)) != line; line = next + 2) {
      const std::string header = head.substr(line, next - line);
      if (!header.starts_with("Proxy-Authorization:")) result += header + "\r\n";
    }
    return result + "Connection: close\r\n\r\n";
  }

  // Copies bytes both ways until either side closes or the proxy stops.
  void Relay(int a, int b) const {
    char buffer[16384];
    for (;;) {
      pollfd waiting[3] = {{a, POLLIN, 0}, {b, POLLIN, 0}, {stop_read_.get(), POLLIN, 0}};
      if (::poll(waiting, 3, -1) < 0 || waiting[2].revents != 0) return;
      for (const auto& [from, to] : {std::pair{0, b}, std::pair{1, a}}) {
        if (waiting[from].revents == 0) continue;
        const ssize_t got = ::recv(waiting[from].fd, buffer, sizeof buffer, 0);
        if (got <= 0 || !SendAll(to, std::string_view(buffer, static_cast<std::size_t>(got)))) {
          return;
        }
      }
    }
  }

  const std::string required_authorization_;
  const std::string refusal_reason_;
  UniqueFd stop_read_;
  UniqueFd stop_write_;
  UniqueFd listener_;
  std::uint16_t port_ = 0;
  std::atomic<int> connections_{0};
  mutable std::mutex mutex_;
  std::vector<ProxyRequest> requests_;  // guarded by mutex_
  std::thread acceptor_;
  std::vector<std::thread> workers_;  // only the acceptor adds to it
};

// ---- helpers ----

// "127.0.0.1:PORT" of a URL "scheme://127.0.0.1:PORT".
std::string Authority(const std::string& url) { return url.substr(url.find("://") + 3); }

class ThroughProxy : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { mock_ = std::make_unique<MockAPI>(kKey); }
  static void TearDownTestSuite() { mock_.reset(); }
  void SetUp() override { ASSERT_TRUE(mock_->Reset()); }

  static std::string Base(const std::string& scheme) {
    return scheme == "https" ? mock_->HTTPSURL() : mock_->HTTPURL();
  }

  // For a client that trusts the mock's CA and uses the given proxies.
  static HTTPClientOptions Options(ProxySettings proxies) {
    return HTTPClientOptions{.ca_file = mock_->CAFile().string(), .proxies = std::move(proxies)};
  }

  static Result<HTTPResponse> GetStatus(PooledHTTPClient& client, const std::string& scheme) {
    return client.Do(HTTPRequest{Base(scheme) + kStatusPath, {{"X-Api-Key", kKey}}});
  }

  static long MockRequests() { return mock_->Stats().at("requests").get<long>(); }

  static std::unique_ptr<MockAPI> mock_;
};

std::unique_ptr<MockAPI> ThroughProxy::mock_;

// ---- the cases ----

// The reports of a scrape at once through the proxy, as HTTP/2 streams in
// one tunnel that the next scrape reuses.
TEST_F(ThroughProxy, ReportsAtOnceGoThroughTunnelsTheNextScrapeReuses) {
  TestProxy proxy;
  const auto logger = std::make_shared<RecordingLogger>();
  const NextDNSClient client(
      mock_->HTTPSURL(), "abc123", kKey,
      std::make_unique<PooledHTTPClient>(Options(ProxySettings("", proxy.URL(), ""))), logger);
  std::vector<const ReportDefinition*> reports;
  for (const ReportDefinition& report : Reports()) reports.push_back(&report);
  for (int scrape = 0; scrape < 2; ++scrape) {
    std::size_t succeeded = 0;
    client.CollectAll(reports, {}, [&](std::size_t, ReportAnswer answer) {
      if (answer.rows.ok()) ++succeeded;
    });
    EXPECT_EQ(succeeded, reports.size());
  }
  EXPECT_TRUE(logger->entries().empty());
  const auto stats = mock_->Stats();
  EXPECT_EQ(stats.at("requests"), 2 * fathomly::testing::ReportCount());
  // The mock offers HTTP/2, inside the tunnel as well: one tunnel, one
  // handshake and one connection carry both scrapes' streams.
  EXPECT_EQ(proxy.connections(), 1);
  EXPECT_EQ(stats.at("handshakes"), 1);
  EXPECT_EQ(stats.at("h2_connections"), 1);
  for (const ProxyRequest& request : proxy.requests()) {
    EXPECT_EQ(request, (ProxyRequest{"CONNECT", Authority(mock_->HTTPSURL()), ""}));
  }
}

TEST_F(ThroughProxy, HTTPSScrapeSharesOneTunnel) {
  TestProxy proxy;
  const auto logger = std::make_shared<RecordingLogger>();
  const NextDNSClient client(
      mock_->HTTPSURL(), "abc123", kKey,
      std::make_unique<PooledHTTPClient>(Options(ProxySettings("", proxy.URL(), ""))), logger);

  ASSERT_TRUE(Scrape(client));
  EXPECT_TRUE(logger->entries().empty());
  const auto stats = mock_->Stats();
  EXPECT_EQ(stats.at("requests"), fathomly::testing::ReportCount());
  EXPECT_EQ(stats.at("handshakes"), 1);
  EXPECT_EQ(proxy.connections(), 1);
  EXPECT_EQ(proxy.requests(),
            (std::vector<ProxyRequest>{{"CONNECT", Authority(mock_->HTTPSURL()), ""}}));
}

TEST_F(ThroughProxy, HTTPCallIsSentInAbsoluteForm) {
  PooledHTTPClient direct(Options(ProxySettings()));
  const Result<HTTPResponse> expected = GetStatus(direct, "http");
  ASSERT_TRUE(expected.ok()) << expected.error().message;

  TestProxy proxy;
  PooledHTTPClient client(Options(ProxySettings(proxy.URL(), "", "")));
  const Result<HTTPResponse> response = GetStatus(client, "http");
  ASSERT_TRUE(response.ok()) << response.error().message;
  EXPECT_EQ(response->status_code, 200);
  EXPECT_TRUE(response->body_read.ok());
  EXPECT_EQ(response->body, expected->body);
  EXPECT_FALSE(response->body.empty());
  EXPECT_EQ(proxy.requests(),
            (std::vector<ProxyRequest>{{"GET", mock_->HTTPURL() + kStatusPath, ""}}));
  EXPECT_EQ(MockRequests(), 2);
}

enum class Outcome {
  kAnswered,       // 200 from the mock
  kProxyAnswered,  // the proxy's 407, as the answer to a forwarded GET
  kTunnelRefused,  // the call fails on the proxy's 407 to CONNECT
};

struct CredentialsCase {
  const char* name;
  const char* scheme;
  const char* user_info;      // before "@" in the proxy's URL; "" for none
  const char* authorization;  // what the proxy must see
  Outcome outcome;
};
void PrintTo(const CredentialsCase& c, std::ostream* os) { *os << c.name; }

class ProxyCredentials : public ThroughProxy,
                         public ::testing::WithParamInterface<CredentialsCase> {};

TEST_P(ProxyCredentials, AreSentAndCheckedByTheProxy) {
  const CredentialsCase& c = GetParam();
  TestProxy proxy(kUserPass);
  const std::string proxy_url = proxy.URL(c.user_info);
  PooledHTTPClient client(Options(ProxySettings(proxy_url, proxy_url, "")));
  const Result<HTTPResponse> response = GetStatus(client, c.scheme);

  const std::string url = Base(c.scheme) + kStatusPath;
  const bool tunnel = std::string_view(c.scheme) == "https";
  const std::string target = tunnel ? Authority(Base(c.scheme)) : url;
  EXPECT_EQ(proxy.requests(),
            (std::vector<ProxyRequest>{{tunnel ? "CONNECT" : "GET", target, c.authorization}}));
  switch (c.outcome) {
    case Outcome::kAnswered:
      ASSERT_TRUE(response.ok()) << response.error().message;
      EXPECT_EQ(response->status_code, 200);
      EXPECT_EQ(MockRequests(), 1);
      break;
    case Outcome::kProxyAnswered:
      ASSERT_TRUE(response.ok()) << response.error().message;
      EXPECT_EQ(response->status_code, 407);
      EXPECT_EQ(MockRequests(), 0);
      break;
    case Outcome::kTunnelRefused:
      ASSERT_FALSE(response.ok());
      EXPECT_EQ(response.error().message, "Get \"" + url + "\": proxy CONNECT to " + target +
                                              ": 407 Proxy Authentication Required");
      EXPECT_EQ(response.error().message.find("s3cr3t"), std::string::npos);
      EXPECT_EQ(MockRequests(), 0);
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProxyCredentials,
    ::testing::Values(
        CredentialsCase{"HttpsRightPassword", "https", "user:p%40ss", kUserPass,
                        Outcome::kAnswered},
        CredentialsCase{"HttpsNoCredentials", "https", "", "", Outcome::kTunnelRefused},
        // base64("user:s3cr3t!")
        CredentialsCase{"HttpsWrongPassword", "https", "user:s3cr3t%21", "Basic dXNlcjpzM2NyM3Qh",
                        Outcome::kTunnelRefused},
        CredentialsCase{"HttpRightPassword", "http", "user:p%40ss", kUserPass, Outcome::kAnswered},
        CredentialsCase{"HttpNoCredentials", "http", "", "", Outcome::kProxyAnswered},
        CredentialsCase{"HttpWrongPassword", "http", "user:s3cr3t%21", "Basic dXNlcjpzM2NyM3Qh",
                        Outcome::kProxyAnswered}),
    [](const auto& info) { return info.param.name; });

struct NoProxyCase {
  const char* name;
  const char* scheme;
  const char* no_proxy;
};
void PrintTo(const NoProxyCase& c, std::ostream* os) { *os << c.name; }

class NoProxyOnTheWire : public ThroughProxy, public ::testing::WithParamInterface<NoProxyCase> {};

TEST_P(NoProxyOnTheWire, NamedHostIsReachedDirectly) {
  TestProxy proxy;
  PooledHTTPClient client(Options(ProxySettings(proxy.URL(), proxy.URL(), GetParam().no_proxy)));
  const Result<HTTPResponse> response = GetStatus(client, GetParam().scheme);
  ASSERT_TRUE(response.ok()) << response.error().message;
  EXPECT_EQ(response->status_code, 200);
  EXPECT_EQ(MockRequests(), 1);
  EXPECT_EQ(proxy.connections(), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, NoProxyOnTheWire,
                         ::testing::Values(NoProxyCase{"Https", "https", "127.0.0.1"},
                                           NoProxyCase{"Http", "http", "127.0.0.1"},
                                           NoProxyCase{"InAList", "https",
                                                       "example.com, 127.0.0.1"}),
                         [](const auto& info) { return info.param.name; });

// A proxy's reason phrase is its own text: a 15 KiB one is cut like a failed
// answer's body, in the call's error and so in every log line that carries it.
TEST_F(ThroughProxy, HugeReasonPhraseOfA407IsCut) {
  const std::string reason(15 * 1024, 'r');
  TestProxy proxy(kUserPass, reason);
  const std::string prefix = "Get \"" + Base("https") + kStatusPath + "\": proxy CONNECT to " +
                             Authority(Base("https")) + ": 407 rrr";
  PooledHTTPClient direct(Options(ProxySettings("", proxy.URL(), "")));
  const Result<HTTPResponse> response = GetStatus(direct, "https");
  ASSERT_FALSE(response.ok());
  EXPECT_TRUE(response.error().message.starts_with(prefix)) << response.error().message;
  EXPECT_LE(response.error().message.size(), prefix.size() + kLoggedBodyBytes + 32);
  EXPECT_TRUE(response.error().message.ends_with("rrr... (" + std::to_string(4 + reason.size()) +
                                                 " bytes)"))
      << response.error().message;

  const auto logger = std::make_shared<RecordingLogger>();
  const NextDNSClient client(
      mock_->HTTPSURL(), "abc123", kKey,
      std::make_unique<PooledHTTPClient>(Options(ProxySettings("", proxy.URL(), ""))), logger);
  EXPECT_FALSE(CollectStatus(client).ok());
  const auto entries = logger->entries();
  ASSERT_EQ(entries.size(), 1u);
  ASSERT_EQ(entries[0].items.size(), 2u);
  EXPECT_LE(entries[0].items[1].size(), prefix.size() + kLoggedBodyBytes + 32);
}

TEST_F(ThroughProxy, ProxyNotListeningFailsTheDialToTheProxy) {
  const std::string proxy = "127.0.0.1:" + std::to_string(fathomly::testing::FreePort());
  PooledHTTPClient client(Options(ProxySettings("http://" + proxy, "http://" + proxy, "")));
  for (const std::string scheme : {"https", "http"}) {
    const Result<HTTPResponse> response = GetStatus(client, scheme);
    ASSERT_FALSE(response.ok()) << scheme;
    EXPECT_EQ(response.error().message, "Get \"" + Base(scheme) + kStatusPath +
                                            "\": proxyconnect tcp: dial tcp " + proxy +
                                            ": connection refused");
  }
  EXPECT_EQ(MockRequests(), 0);
}

TEST_F(ThroughProxy, NewClientTakesHTTPSProxyFromItsSettings) {
  TestProxy proxy;
  const auto logger = std::make_shared<RecordingLogger>();
  const std::unique_ptr<NextDNSClient> client =
      NewClient("abc123", kKey, logger,
                api::APISettings{.base_url = mock_->HTTPSURL(),
                                 .ca_file = mock_->CAFile().string(),
                                 .proxies = https::ProxySettings("", proxy.URL(), "")});
  EXPECT_TRUE(CollectStatus(*client).ok());
  EXPECT_TRUE(logger->entries().empty());
  EXPECT_EQ(proxy.requests(),
            (std::vector<ProxyRequest>{{"CONNECT", Authority(mock_->HTTPSURL()), ""}}));
  EXPECT_EQ(MockRequests(), 1);
}

}  // namespace
}  // namespace fathomly::https
