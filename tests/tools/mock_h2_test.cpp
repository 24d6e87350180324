// The mock API's HTTPS port over HTTP/2: the same answers as over HTTP/1.1,
// the protocol chosen by ALPN, and every stream of a connection answered on
// its own, its delays and faults included.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "support/h2_client.h"
#include "support/http_client.h"
#include "support/mock_api.h"
#include "support/reports.h"

namespace fathomly::testing {
namespace {

using std::chrono::milliseconds;

constexpr char kKey[] = "test-key";

// Each report's path and own query, as a scrape asks for it.
std::vector<std::string> ReportTargets() {
  std::vector<std::string> targets;
  for (const api::ReportDefinition& report : api::Reports()) {
    const std::string query = ExtraQuery(report);
    targets.push_back("/profiles/abc123/analytics/" + std::string(report.path) +
                      (query.empty() ? "" : "?" + query));
  }
  return targets;
}

int PortOf(const std::string& url) { return std::stoi(url.substr(url.rfind(':') + 1)); }

H2Headers KeyHeader() { return {{"x-api-key", kKey}}; }

// The same request over HTTPS with HTTP/1.1.
HTTPResponse GetHTTP11(const MockAPI& mock, const std::string& target,
                       milliseconds timeout = milliseconds(10000)) {
  HTTPRequestOptions options;
  options.http11 = true;
  options.ca_file = mock.CAFile().string();
  options.headers = {std::string("X-Api-Key: ") + kKey};
  options.timeout = timeout;
  return HTTPGet(mock.HTTPSURL() + target, options);
}

std::size_t IndexOf(const std::vector<std::string>& targets, const std::string& report) {
  for (std::size_t i = 0; i < targets.size(); ++i) {
    if (targets[i].find("/analytics/" + report) != std::string::npos) return i;
  }
  ADD_FAILURE() << "no report " << report;
  return 0;
}

class MockOverH2 : public ::testing::Test {
 protected:
  MockAPI mock_;
  const std::vector<std::string> targets_ = ReportTargets();
};

// Answers that differ in status, size and shape come the same way over both
// protocols, every report at once on one connection.
TEST_F(MockOverH2, AnswersAsOverHTTP11) {
  const std::vector<std::optional<std::string>> behaviours = {
      std::nullopt,
      R"({"report":"*","status":500})",
      R"({"report":"*","row_count":3,"text_bytes":50})",
      R"({"report":"*","body_bytes":300000})",
      R"({"report":"*","status":429,"body":"{\"errors\":[{\"code\":\"tooManyRequests\"}]}"})",
  };
  H2Client client(PortOf(mock_.HTTPSURL()), mock_.CAFile());
  ASSERT_EQ(client.protocol(), "h2");
  for (const auto& behaviour : behaviours) {
    SCOPED_TRACE(behaviour.value_or("the normal answers"));
    ASSERT_TRUE(mock_.Reset());
    if (behaviour) {
      ASSERT_TRUE(mock_.Configure(*behaviour));
    }
    const std::vector<H2Exchange> answers = client.Get(targets_, KeyHeader());
    ASSERT_EQ(answers.size(), targets_.size());
    for (std::size_t i = 0; i < targets_.size(); ++i) {
      SCOPED_TRACE(targets_[i]);
      const HTTPResponse expected = GetHTTP11(mock_, targets_[i]);
      ASSERT_EQ(expected.version, "1.1");
      EXPECT_TRUE(answers[i].ended);
      EXPECT_FALSE(answers[i].reset);
      EXPECT_EQ(answers[i].status, expected.status);
      EXPECT_EQ(answers[i].body, expected.body);
    }
  }
}

TEST_F(MockOverH2, RefusesAsOverHTTP11) {
  H2Client client(PortOf(mock_.HTTPSURL()), mock_.CAFile());
  const std::string target = targets_.front();
  const std::vector<H2Exchange> answers =
      client.Get({target, target, "/profiles/abc123/analytics/nothing", "/_mock/reports"},
                 {{"x-api-key", "wrong"}});
  HTTPRequestOptions wrong_key;
  wrong_key.http11 = true;
  wrong_key.ca_file = mock_.CAFile().string();
  wrong_key.headers = {"X-Api-Key: wrong"};
  const HTTPResponse refused = HTTPGet(mock_.HTTPSURL() + target, wrong_key);
  EXPECT_EQ(answers[0].status, 401);
  EXPECT_EQ(answers[0].body, refused.body);
  EXPECT_EQ(answers[2].status, 404);
  EXPECT_EQ(answers[3].status, 200);
  EXPECT_EQ(answers[3].body, HTTPGet(mock_.HTTPURL() + "/_mock/reports").body);
}

// The request's head, API key and all, as the body: over HTTP/2 its headers
// are the ones the stream carried.
TEST_F(MockOverH2, EchoesTheRequest) {
  ASSERT_TRUE(mock_.Configure(R"({"report":"status","echo_request":true})"));
  H2Client client(PortOf(mock_.HTTPSURL()), mock_.CAFile());
  const std::string target = targets_[IndexOf(targets_, "status")];
  const std::vector<H2Exchange> answers = client.Get({target}, KeyHeader());
  EXPECT_TRUE(answers[0].body.starts_with("GET " + target + " HTTP/2\r\n")) << answers[0].body;
  EXPECT_NE(answers[0].body.find("x-api-key: test-key\r\n"), std::string::npos) << answers[0].body;
}

TEST(MockAlpn, ChoosesH2FirstAndHTTP11WhenAsked) {
  MockAPI mock;
  EXPECT_EQ(H2Client(PortOf(mock.HTTPSURL()), mock.CAFile()).protocol(), "h2");
  EXPECT_EQ(H2Client(PortOf(mock.HTTPSURL()), mock.CAFile(), {"http/1.1"}).protocol(), "http/1.1");
  // A client that names no protocol gets HTTP/1.1 without ALPN.
  EXPECT_EQ(H2Client(PortOf(mock.HTTPSURL()), mock.CAFile(), {}).protocol(), "");
}

TEST(MockAlpn, WithoutH2ChoosesHTTP11) {
  MockAPI mock(kKey, {"--no-h2"});
  EXPECT_EQ(H2Client(PortOf(mock.HTTPSURL()), mock.CAFile()).protocol(), "http/1.1");
  EXPECT_EQ(H2Client(PortOf(mock.HTTPSURL()), mock.CAFile(), {"h2"}).protocol(), "");
  // libcurl offers h2 first, and gets HTTP/1.1.
  HTTPRequestOptions options;
  options.ca_file = mock.CAFile().string();
  options.headers = {std::string("X-Api-Key: ") + kKey};
  const HTTPResponse answer = HTTPGet(mock.HTTPSURL() + ReportTargets().front(), options);
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.version, "1.1");
  const nlohmann::json stats = mock.Stats();
  EXPECT_EQ(stats["h2_connections"], 0);
  EXPECT_EQ(stats["h2_streams"], 0);
}

// A delayed report holds up its own stream only: the others of the same
// connection answer at once.
TEST_F(MockOverH2, DelayedReportHoldsOnlyItsStream) {
  ASSERT_TRUE(mock_.Configure(R"({"report":"status","delay_ms":1500})"));
  H2Client client(PortOf(mock_.HTTPSURL()), mock_.CAFile());
  const std::vector<H2Exchange> answers = client.Get(targets_, KeyHeader());
  const std::size_t delayed = IndexOf(targets_, "status");
  for (std::size_t i = 0; i < answers.size(); ++i) {
    SCOPED_TRACE(targets_[i]);
    EXPECT_EQ(answers[i].status, 200);
    EXPECT_TRUE(answers[i].ended);
    if (i == delayed) {
      EXPECT_GE(answers[i].took, milliseconds(1500));
    } else {
      EXPECT_LT(answers[i].took, milliseconds(1000));
    }
  }
  const nlohmann::json stats = mock_.Stats();
  EXPECT_EQ(stats["https_connections"], 1);
  EXPECT_EQ(stats["h2_connections"], 1);
  EXPECT_EQ(stats["h2_streams"], targets_.size());
}

// "never_answer": the stream stays without an answer while the others end;
// over HTTP/1.1 the request waits until the client gives up.
TEST_F(MockOverH2, NeverAnsweredReportWaitsForever) {
  ASSERT_TRUE(mock_.Configure(R"({"report":"status","never_answer":true})"));
  H2Client client(PortOf(mock_.HTTPSURL()), mock_.CAFile());
  H2Limits limits;
  limits.timeout = milliseconds(1500);
  const std::vector<H2Exchange> answers = client.Get(targets_, KeyHeader(), limits);
  const std::size_t stalled = IndexOf(targets_, "status");
  for (std::size_t i = 0; i < answers.size(); ++i) {
    SCOPED_TRACE(targets_[i]);
    EXPECT_EQ(answers[i].ended, i != stalled);
    EXPECT_EQ(answers[i].status, i == stalled ? 0 : 200);
  }
  const HTTPResponse waited = GetHTTP11(mock_, targets_[stalled], milliseconds(500));
  EXPECT_EQ(waited.status, 0);
  EXPECT_NE(waited.error, "");
}

// Faults that break an answer off end only their stream (RST_STREAM); the
// next request on the connection is answered.
TEST_F(MockOverH2, BrokenAnswerResetsOnlyItsStream) {
  struct Case {
    const char* config;
    milliseconds at_least;
  };
  const Case cases[] = {
      {R"({"report":"status","cut_short":true})", milliseconds(0)},
      {R"({"report":"status","stall_ms":400})", milliseconds(400)},
  };
  H2Client client(PortOf(mock_.HTTPSURL()), mock_.CAFile());
  const std::size_t broken = IndexOf(targets_, "status");
  const std::string whole = GetHTTP11(mock_, targets_[broken]).body;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    ASSERT_TRUE(mock_.Reset());
    ASSERT_TRUE(mock_.Configure(c.config));
    const std::vector<H2Exchange> answers = client.Get(targets_, KeyHeader());
    for (std::size_t i = 0; i < answers.size(); ++i) {
      SCOPED_TRACE(targets_[i]);
      EXPECT_EQ(answers[i].reset, i == broken);
      if (i != broken) {
        EXPECT_TRUE(answers[i].ended);
      }
    }
    EXPECT_EQ(answers[broken].body, whole.substr(0, whole.size() / 2));
    EXPECT_GE(answers[broken].took, c.at_least);
  }
  ASSERT_TRUE(mock_.Reset());
  EXPECT_TRUE(client.Get({targets_[broken]}, KeyHeader()).front().ended);
}

// Misbehaviours without end go on only while the client takes them in.
TEST_F(MockOverH2, EndlessAnswersGoOnWhileTheClientReads) {
  struct Case {
    const char* config;
    int frame_type;  // what keeps coming
    long at_least;   // frames of that type before a limit is reached
  };
  const Case cases[] = {
      {R"({"report":"status","endless_body":true})", 0, 400},
      {R"({"report":"status","endless_body":true,"chunk_padding":200})", 0, 10000},
      {R"({"report":"status","endless_interim":true})", 1, 10000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    ASSERT_TRUE(mock_.Configure(c.config));
    H2Client client(PortOf(mock_.HTTPSURL()), mock_.CAFile());
    H2Limits limits;
    limits.max_frames = 20000;
    limits.max_wire_bytes = 8 << 20;
    limits.timeout = milliseconds(10000);
    const std::vector<H2Exchange> answers =
        client.Get({targets_[IndexOf(targets_, "status")]}, KeyHeader(), limits);
    EXPECT_TRUE(client.received().hit_limit);
    EXPECT_GT(client.received().frames[c.frame_type], c.at_least);
    EXPECT_FALSE(answers[0].ended);
  }
}

// Bytes sent alone, a pause apart: the body is there in full, in its time.
TEST_F(MockOverH2, TrickledAnswerTakesItsTime) {
  ASSERT_TRUE(mock_.Configure(R"({"report":"status","row_count":1,"trickle_body_ms":2})"));
  H2Client client(PortOf(mock_.HTTPSURL()), mock_.CAFile());
  const std::string target = targets_[IndexOf(targets_, "status")];
  const std::vector<H2Exchange> answers = client.Get({target}, KeyHeader());
  const HTTPResponse expected = GetHTTP11(mock_, target);
  EXPECT_EQ(answers[0].body, expected.body);
  EXPECT_GE(answers[0].took, milliseconds(2 * (expected.body.size() - 1)));
  EXPECT_GE(client.received().frames[0], static_cast<long>(expected.body.size()));
}

// One connection carries scrape after scrape, and the counters say so.
TEST_F(MockOverH2, OneConnectionAcrossManyScrapes) {
  constexpr int kScrapes = 200;
  H2Client client(PortOf(mock_.HTTPSURL()), mock_.CAFile());
  for (int scrape = 0; scrape < kScrapes; ++scrape) {
    for (const H2Exchange& answer : client.Get(targets_, KeyHeader())) {
      ASSERT_EQ(answer.status, 200) << answer.path;
    }
  }
  GetHTTP11(mock_, targets_.front());
  const nlohmann::json stats = mock_.Stats();
  EXPECT_EQ(stats["https_connections"], 2);
  EXPECT_EQ(stats["h2_connections"], 1);
  EXPECT_EQ(stats["h2_streams"], kScrapes * targets_.size());
  EXPECT_EQ(stats["requests"], kScrapes * targets_.size() + 1);
  // The one HTTP/1.1 request over HTTPS, and the request for these stats.
  EXPECT_EQ(stats["http1_requests"], 2);
}

}  // namespace
}  // namespace fathomly::testing
