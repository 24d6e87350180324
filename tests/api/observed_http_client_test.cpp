// How an API call is counted: the status of an answer that arrived whole,
// or the kind of failure read from the HTTPS client's error texts; and the
// report it is counted for.

#include "api/observed_http_client.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "https/failure_kind.h"

namespace fathomly::api {
namespace {

// The texts the HTTPS client returns, as a call wraps them ("Get \"<url>\": ").
std::string Wrapped(const std::string& text) {
  return "Get \"https://api.nextdns.io/profiles/abc123/analytics/status?from=86400\": " + text;
}

TEST(CallCode, IsTheStatusOrTheKindOfFailure) {
  struct Case {
    const char* what;
    Result<https::HTTPResponse> outcome;
    std::string code;
  };
  const auto answer = [](long status, Status body_read = {}) {
    return Result<https::HTTPResponse>(
        https::HTTPResponse{.status_code = status, .body = "", .body_read = std::move(body_read)});
  };
  const auto failure = [](const std::string& text) {
    return Result<https::HTTPResponse>(Error{Wrapped(text)});
  };
  const Case cases[] = {
      {"a whole answer", answer(200), "200"},
      {"rate limited", answer(429), "429"},
      {"a server error", answer(503), "503"},
      {"a refusal whose body broke is still counted by its status",
       answer(502, Error{Wrapped("unexpected EOF reading the body")}), "502"},
      {"connection refused", failure("dial tcp 127.0.0.1:1: connect: connection refused"),
       "connect"},
      {"no such host",
       failure("dial tcp api.invalid:443: lookup api.invalid: Name or service not known"),
       "connect"},
      {"through a proxy",
       failure("proxyconnect tcp: dial tcp 127.0.0.1:3128: connect: connection refused"),
       "connect"},
      {"the proxy refused",
       failure("proxy CONNECT to api.nextdns.io:443: 407 Proxy Authentication Required"),
       "connect"},
      {"closed before an answer", failure("connection closed before an answer arrived"), "connect"},
      {"certificate", failure("tls: certificate verification failed: self-signed certificate"),
       "tls"},
      {"old TLS", failure("tls: handshake: the server does not support TLS 1.2 or newer"), "tls"},
      {"handshake past the limit", failure("tls: handshake: timed out"), "timeout"},
      {"connect past the limit", failure("dial tcp 10.0.0.1:443: timed out"), "timeout"},
      {"head past the limit", failure("read: timed out"), "timeout"},
      {"body past the limit", answer(200, Error{Wrapped("read: timed out")}), "timeout"},
      {"body over the cap", answer(200, Error{Wrapped("response body exceeds the 8 MiB limit")}),
       "size"},
      {"body cut short", answer(200, Error{Wrapped("unexpected EOF reading the body")}), "connect"},
      {"HTTP/2 stream reset",
       failure("stream reset by the server: INTERNAL_ERROR (internal error)"), "connect"},
      {"HTTP/2 stream ended early", failure("stream ended before an answer arrived"), "connect"},
      {"HTTP/2 GOAWAY", failure("http2: the connection ended (GOAWAY)"), "connect"},
      {"a malformed answer", failure("malformed HTTP response: bad version"), "other"},
      {"a URL that cannot be sent", failure("unsupported protocol scheme \"ftp\""), "other"},
  };
  for (const Case& c : cases) EXPECT_EQ(CallCode(c.outcome), c.code) << c.what;
}

class RecordingObserver final : public CallObserver {
 public:
  void Observe(std::string_view report, std::string_view code) override {
    calls.emplace_back(report, code);
  }
  std::vector<std::pair<std::string, std::string>> calls;
};

class FixedClient final : public https::HTTPClient {
 public:
  explicit FixedClient(Result<https::HTTPResponse> outcome) : outcome_(std::move(outcome)) {}
  Result<https::HTTPResponse> Do(const https::HTTPRequest&) override { return outcome_; }

 private:
  Result<https::HTTPResponse> outcome_;
};

TEST(ObservedHTTPClient, TellsTheReportAndTheCodeAndPassesTheOutcomeOn) {
  auto observer = std::make_shared<RecordingObserver>();
  ObservedHTTPClient refused(std::make_shared<FixedClient>(https::HTTPResponse{
                                 .status_code = 429, .body = "slow down", .body_read = {}}),
                             observer);
  const auto answer = refused.Do(
      {.url = "https://api.nextdns.io/profiles/abc123/analytics/queryTypes?from=86400&limit=100",
       .headers = {}});
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(answer->status_code, 429);
  EXPECT_EQ(answer->body, "slow down");

  ObservedHTTPClient down(std::make_shared<FixedClient>(Error{Wrapped("read: timed out")}),
                          observer);
  const auto failed =
      down.Do({.url = "https://api.nextdns.io/profiles/abc123/analytics/dnssec", .headers = {}});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message, Wrapped("read: timed out"));

  const std::vector<std::pair<std::string, std::string>> want{{"queryTypes", "429"},
                                                              {"dnssec", "timeout"}};
  EXPECT_EQ(observer->calls, want);
}

// A client that can make a batch's calls at once only does so when the batch
// reaches it whole: calling it once per request would make them one by one.
class BatchClient final : public https::HTTPClient {
 public:
  Result<https::HTTPResponse> Do(const https::HTTPRequest&) override {
    ++single_calls;
    return Error{"called one at a time"};
  }
  std::vector<https::BatchAnswer> DoAll(const std::vector<https::HTTPRequest>& requests,
                                        std::optional<https::Deadline>) override {
    ++batches;
    std::vector<https::BatchAnswer> answers(requests.size());
    answers[0].response = https::HTTPResponse{.status_code = 200, .body = "{}", .body_read = {}};
    answers[1].response = Error{"ran out of time"};
    answers[1].out_of_time = true;
    return answers;
  }
  int single_calls = 0;
  int batches = 0;
};

TEST(ObservedHTTPClient, PassesABatchOnWholeAndCountsEachCall) {
  auto observer = std::make_shared<RecordingObserver>();
  auto client = std::make_shared<BatchClient>();
  ObservedHTTPClient observed(client, observer);
  const auto answers = observed.DoAll(
      {{.url = "https://api.nextdns.io/profiles/abc123/analytics/status", .headers = {}},
       {.url = "https://api.nextdns.io/profiles/abc123/analytics/dnssec", .headers = {}}},
      std::nullopt);
  EXPECT_EQ(client->batches, 1);
  EXPECT_EQ(client->single_calls, 0);
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_TRUE(answers[0].response.ok());
  const std::vector<std::pair<std::string, std::string>> want{{"status", "200"},
                                                              {"dnssec", "timeout"}};
  EXPECT_EQ(observer->calls, want);
}

}  // namespace
}  // namespace fathomly::api
