// Request building and the four failure cases, against a fake HTTP client.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "api/nextdns_client.h"
#include "fakes.h"
#include "https/body_excerpt.h"
#include "support/reports.h"

namespace fathomly::api {
namespace {

using testing::Answer;
using testing::CollectStatus;
using ::testing::ElementsAre;
using testing::FakeHTTPClient;
using testing::Named;
using testing::RecordingLogger;

// A client whose HTTP client answers with `script` and records what it sent.
struct ClientUnderTest {
  explicit ClientUnderTest(FakeHTTPClient::Script script, std::string api_key = "key-1",
                           std::string base_url = "https://api.example", std::string profile = "p1",
                           QueryWindow window = {})
      : logger(std::make_shared<RecordingLogger>()),
        client(std::move(base_url), std::move(profile), std::move(api_key),
               std::make_unique<FakeHTTPClient>(std::move(script), &sent), logger,
               std::move(window)) {}

  std::vector<https::HTTPRequest> sent;
  std::shared_ptr<RecordingLogger> logger;
  NextDNSClient client;
};

FakeHTTPClient::Script AlwaysAnswer(long status, std::string body, fathomly::Status read = {}) {
  return [=](const https::HTTPRequest&) -> Result<https::HTTPResponse> {
    return Answer(status, body, read);
  };
}

struct QueryCase {
  const char* name;
  std::string url;
  QueryParams extra;
  std::string sent_url;
};

class QueryEncoding : public ::testing::TestWithParam<QueryCase> {};

TEST_P(QueryEncoding, SendsTheFixedQueryPlusTheFirstValueOfEachExtra) {
  ClientUnderTest test(AlwaysAnswer(200, "{}"));
  ASSERT_TRUE(test.client.Request(GetParam().url, GetParam().extra).ok());
  ASSERT_EQ(test.sent.size(), 1u);
  EXPECT_EQ(test.sent[0].url, GetParam().sent_url);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QueryEncoding,
    ::testing::Values(QueryCase{"NoExtra", "https://h/x", {}, "https://h/x?from=86400&limit=100"},
                      QueryCase{"Type",
                                "https://h/x",
                                {{"type", {"countries"}}},
                                "https://h/x?from=86400&limit=100&type=countries"},
                      QueryCase{"OnlyFirstValue",
                                "https://h/x",
                                {{"type", {"countries", "asn"}}},
                                "https://h/x?from=86400&limit=100&type=countries"},
                      QueryCase{"NameGivenAgainKeepsBoth",
                                "https://h/x",
                                {{"limit", {"5"}}},
                                "https://h/x?from=86400&limit=100&limit=5"},
                      QueryCase{"QueryOfUrlDropped",
                                "https://h/x?limit=1&secret=y",
                                {},
                                "https://h/x?from=86400&limit=100"},
                      QueryCase{"NamesInByteOrder",
                                "https://h/x",
                                {{"zz", {"1"}}, {"Z", {"2"}}, {"a", {"3"}}},
                                "https://h/x?Z=2&a=3&from=86400&limit=100&zz=1"},
                      QueryCase{"FormEncoding",
                                "https://h/x",
                                {{"a b", {"x y&z=1/\xC3\xA9~-_."}}},
                                "https://h/x?a+b=x+y%26z%3D1%2F%C3%A9~-_.&from=86400&limit=100"},
                      QueryCase{"NameWithoutValuesIgnored",
                                "https://h/x",
                                {{"type", {}}},
                                "https://h/x?from=86400&limit=100"}),
    [](const auto& info) { return info.param.name; });

TEST(Request, SendsTheAPIKeyHeaderEvenWhenEmpty) {
  for (const std::string key : {"secret-key", ""}) {
    ClientUnderTest test(AlwaysAnswer(200, "{}"), key);
    ASSERT_TRUE(test.client.Request("https://h/x").ok());
    ASSERT_EQ(test.sent.size(), 1u);
    EXPECT_THAT(test.sent[0].headers,
                ElementsAre(std::pair<std::string, std::string>("X-Api-Key", key)));
  }
}

TEST(Request, ReturnsTheWholeBodyOfA200Answer) {
  for (const std::string& body :
       {std::string("{\"data\":[]}"), std::string(), std::string(1 << 20, 'x')}) {
    ClientUnderTest test(AlwaysAnswer(200, body));
    const Result<std::string> result = test.client.Request("https://h/x");
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(*result, body);
    EXPECT_TRUE(test.logger->entries().empty());
  }
}

struct FailureCase {
  const char* name;
  std::string url;
  FakeHTTPClient::Script script;
  std::string message;             // logged
  std::vector<std::string> items;  // logged; "$error" stands for the returned error's text
  std::string error;               // the returned error's text, or its beginning
  std::size_t requests_sent;
};

class RequestFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(RequestFailure, LogsOnceAndReturnsTheError) {
  const FailureCase& c = GetParam();
  ClientUnderTest test(c.script);
  const Result<std::string> result = test.client.Request(c.url);
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(result.error().message.starts_with(c.error)) << result.error().message;
  EXPECT_EQ(test.sent.size(), c.requests_sent);
  std::vector<std::string> items = c.items;
  for (auto& item : items) {
    if (item == "$error") item = result.error().message;
  }
  const auto entries = test.logger->entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].message, c.message);
  EXPECT_EQ(entries[0].items, items);
}

Result<https::HTTPResponse> NoAnswer(const https::HTTPRequest&) {
  return Error{"dial: connection refused"};
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RequestFailure,
    ::testing::Values(FailureCase{"UrlNotValid",
                                  "no url at all",
                                  AlwaysAnswer(200, "{}"),
                                  "error creating request",
                                  {"error", "$error"},
                                  "parse \"no url at all\": ",
                                  0},
                      FailureCase{"NoAnswer",
                                  "https://h/x",
                                  &NoAnswer,
                                  "error making request",
                                  {"error", "$error"},
                                  "dial: connection refused",
                                  1},
                      FailureCase{"BodyBrokeOff",
                                  "https://h/x",
                                  AlwaysAnswer(200, "{\"data\":[", Error{"connection reset"}),
                                  "error reading response body",
                                  {"error", "$error"},
                                  "connection reset",
                                  1},
                      FailureCase{"NoContent",
                                  "https://h/x",
                                  AlwaysAnswer(204, ""),
                                  "error from API request",
                                  {"status_code", "204", "response", ""},
                                  "API request failed with status code: 204",
                                  1},
                      FailureCase{
                          "ServerErrorCutShort",
                          "https://h/x",
                          AlwaysAnswer(500, "{\"errors\":[{\"code\":\"inter", Error{"reset"}),
                          "error from API request",
                          {"status_code", "500", "response", "{\"errors\":[{\"code\":\"inter"},
                          "API request failed with status code: 500",
                          1},
                      FailureCase{"RedirectNotFollowed",
                                  "https://h/x",
                                  AlwaysAnswer(301, "moved"),
                                  "error from API request",
                                  {"status_code", "301", "response", "moved"},
                                  "API request failed with status code: 301",
                                  1}),
    [](const auto& info) { return info.param.name; });

// A long failed body is logged by its start and its length.
INSTANTIATE_TEST_SUITE_P(
    LongBodies, RequestFailure,
    ::testing::Values(FailureCase{"AsLongAsTheLoggedPart",
                                  "https://h/x",
                                  AlwaysAnswer(500, std::string(1024, 'x')),
                                  "error from API request",
                                  {"status_code", "500", "response", std::string(1024, 'x')},
                                  "API request failed with status code: 500",
                                  1},
                      FailureCase{"FiveMegabytes",
                                  "https://h/x",
                                  AlwaysAnswer(500, std::string(5 * 1024 * 1024, 'x')),
                                  "error from API request",
                                  {"status_code", "500", "response", std::string(1024, 'x'),
                                   "response_bytes", "5242880"},
                                  "API request failed with status code: 500",
                                  1},
                      FailureCase{"CutShortOfASplitCharacter",
                                  "https://h/x",
                                  AlwaysAnswer(503, std::string(1023, 'a') + "\u00e9" +
                                                        std::string(2000, 'b')),
                                  "error from API request",
                                  {"status_code", "503", "response", std::string(1023, 'a'),
                                   "response_bytes", "3025"},
                                  "API request failed with status code: 503",
                                  1}),
    [](const auto& info) { return info.param.name; });

// ---- the API key never reaches the log ----

constexpr const char* kEchoedKey = "0123456789abcdef0123456789abcdef";

// Every text the client logged or returned, joined.
std::string Everything(const RecordingLogger& logger, const fathomly::Error& returned) {
  std::string all = returned.message;
  for (const auto& entry : logger.entries()) {
    all += "\n" + entry.message;
    for (const std::string& item : entry.items) all += " " + item;
  }
  return all;
}

struct EchoCase {
  const char* name;
  FakeHTTPClient::Script script;  // its answer echoes the key it was sent
  std::string shown;              // in the log, where the key was
};
void PrintTo(const EchoCase& c, std::ostream* out) { *out << c.name; }

// The key the request carried, as the script sees it.
std::string SentKey(const https::HTTPRequest& request) { return request.headers.at(0).second; }

class EchoedKey : public ::testing::TestWithParam<EchoCase> {};

TEST_P(EchoedKey, IsReplacedWhereverAPeersTextIsLoggedOrReturned) {
  ClientUnderTest test(GetParam().script, kEchoedKey);
  const Result<Rows> result = test.client.Collect(Named("protocols"));
  ASSERT_FALSE(result.ok());
  const std::string all = Everything(*test.logger, result.error());
  EXPECT_EQ(all.find(kEchoedKey), std::string::npos) << all;
  // Not even its first half, cut off at the end of the excerpt.
  EXPECT_EQ(all.find(std::string(kEchoedKey).substr(0, 16)), std::string::npos) << all;
  EXPECT_NE(all.find(GetParam().shown), std::string::npos) << all;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EchoedKey,
    ::testing::Values(
        EchoCase{"ErrorPageEchoesTheHeaders",
                 [](const https::HTTPRequest& request) -> Result<https::HTTPResponse> {
                   return Answer(400, "GET / HTTP/1.1\r\nX-Api-Key: " + SentKey(request) +
                                          "\r\n\r\nand again: " + SentKey(request));
                 },
                 "X-Api-Key: [REDACTED]\r\n\r\nand again: [REDACTED]"},
        // The key straddles the end of the logged excerpt.
        EchoCase{"KeyAtTheEndOfTheExcerpt",
                 [](const https::HTTPRequest& request) -> Result<https::HTTPResponse> {
                   return Answer(500, std::string(https::kLoggedBodyBytes - 16, 'x') +
                                          SentKey(request) + std::string(4096, 'y'));
                 },
                 "xx[REDACTED]yy"},
        EchoCase{"TransportErrorQuotesTheKey",
                 [](const https::HTTPRequest& request) -> Result<https::HTTPResponse> {
                   return Error{"proxy said: bad header X-Api-Key: " + SentKey(request)};
                 },
                 "X-Api-Key: [REDACTED]"},
        EchoCase{"BrokenBodyQuotesTheKey",
                 [](const https::HTTPRequest& request) -> Result<https::HTTPResponse> {
                   return Answer(200, "{}", Error{"reset after " + SentKey(request)});
                 },
                 "reset after [REDACTED]"},
        // The JSON reader's error quotes the token it stopped in.
        EchoCase{"DecodingErrorQuotesTheKey",
                 [](const https::HTTPRequest& request) -> Result<https::HTTPResponse> {
                   return Answer(200, R"({"data":[{"protocol":")" + SentKey(request) + "\n");
                 },
                 "[REDACTED]"}),
    [](const auto& info) { return info.param.name; });

// A peer's text in an error (here the JSON reader's, which quotes the whole
// string it stopped in) is cut like a failed body.
TEST(PeerText, LongDecodingErrorIsCutToTheExcerpt) {
  const std::string body = R"({"data":[{"protocol":")" + std::string(1 << 20, 'p') + "\n";
  ClientUnderTest test(AlwaysAnswer(200, body));
  const Result<Rows> result = test.client.Collect(Named("protocols"));
  ASSERT_FALSE(result.ok());
  EXPECT_LE(result.error().message.size(), https::kLoggedBodyBytes + 32);
  EXPECT_TRUE(result.error().message.starts_with("parse error")) << result.error().message;
  EXPECT_TRUE(result.error().message.ends_with(" bytes)")) << result.error().message;
  const auto entries = test.logger->entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].items, (std::vector<std::string>{"error", result.error().message}));
}

struct ExcerptCase {
  const char* name;
  std::string body;
  std::size_t excerpt_bytes;
};

class Excerpt : public ::testing::TestWithParam<ExcerptCase> {};

TEST_P(Excerpt, KeepsTheStartOfTheBodyAndNoHalfCharacter) {
  const std::string_view excerpt = https::BodyExcerpt(GetParam().body);
  EXPECT_EQ(excerpt, std::string_view(GetParam().body).substr(0, GetParam().excerpt_bytes));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Excerpt,
    ::testing::Values(
        ExcerptCase{"Short", "{\"errors\":[]}", 13}, ExcerptCase{"Empty", "", 0},
        ExcerptCase{"Long", std::string(4096, 'x'), 1024},
        // A character that ends exactly at the limit is kept.
        ExcerptCase{"CharacterEndsAtTheLimit", std::string(1022, 'a') + "\u00e9" + "z", 1024},
        // Two, three and four bytes, the limit falling after their first byte.
        ExcerptCase{"TwoBytesSplit", std::string(1023, 'a') + "\u00e9", 1023},
        ExcerptCase{"ThreeBytesSplit", std::string(1022, 'a') + "\u20ac" + "z", 1022},
        ExcerptCase{"FourBytesSplit", std::string(1021, 'a') + "\U0001F600" + "z", 1021},
        // Continuation bytes without a start are no character: cut at the limit.
        ExcerptCase{"StrayContinuationBytes", std::string(1020, 'a') + std::string(10, '\x80'),
                    1024}),
    [](const auto& info) { return std::string(info.param.name); });

// Every report of the table, with the URL path and query it asks for and
// the message its decoding failures are logged under.
struct ReportCase {
  const ReportDefinition* report;
  std::string path_and_query;
  std::string decoding_message;

  bool Call(const Client& client) const { return client.Collect(*report).ok(); }
};

std::vector<ReportCase> ReportCases() {
  std::vector<ReportCase> cases;
  for (const ReportDefinition& report : Reports()) {
    const std::string extra = fathomly::testing::ExtraQuery(report);
    const std::string query = "?from=86400&limit=100" + (extra.empty() ? "" : "&" + extra);
    cases.push_back({&report, "/profiles/p1/analytics/" + std::string(report.path) + query,
                     "error unmarshaling " + std::string(report.subject) + " response"});
  }
  return cases;
}

class Report : public ::testing::TestWithParam<ReportCase> {};

TEST_P(Report, RequestsItsPathWithItsQuery) {
  for (const std::string base : {"https://api.example", "http://127.0.0.1:8080"}) {
    ClientUnderTest test(AlwaysAnswer(200, "{\"data\":[]}"), "k", base);
    EXPECT_TRUE(GetParam().Call(test.client));
    ASSERT_EQ(test.sent.size(), 1u);
    EXPECT_EQ(test.sent[0].url, base + GetParam().path_and_query);
  }
}

// With a window, "from" is the Unix time of the window's start, worked out at
// each request from the clock; the rest of the query stays as it is.
TEST_P(Report, AWindowStartsEachRequestThatFarBackFromItsMoment) {
  using std::chrono::seconds;
  const std::chrono::system_clock::time_point first{seconds{1'800'000'000}};
  std::vector<std::chrono::system_clock::time_point> moments{first, first + seconds{61}};
  std::size_t reads = 0;
  const QueryWindow window{.length = std::chrono::hours{1}, .now = [&] {
                             return moments.at(std::min(reads++, moments.size() - 1));
                           }};
  ClientUnderTest test(AlwaysAnswer(200, "{\"data\":[]}"), "k", "https://api.example", "p1",
                       window);
  EXPECT_TRUE(GetParam().Call(test.client));
  EXPECT_TRUE(GetParam().Call(test.client));
  ASSERT_EQ(test.sent.size(), 2u);
  const auto with_from = [](std::string path_and_query, const std::string& from) {
    return "https://api.example" +
           path_and_query.replace(path_and_query.find("from=86400"), 10, "from=" + from);
  };
  EXPECT_EQ(test.sent[0].url, with_from(GetParam().path_and_query, "1799996400"));
  EXPECT_EQ(test.sent[1].url, with_from(GetParam().path_and_query, "1799996461"));
}

TEST_P(Report, EmptyBaseURLMeansThePublicAPI) {
  ClientUnderTest test(AlwaysAnswer(200, "{}"), "k", "");
  EXPECT_TRUE(GetParam().Call(test.client));
  ASSERT_EQ(test.sent.size(), 1u);
  EXPECT_EQ(test.sent[0].url, "https://api.nextdns.io" + GetParam().path_and_query);
}

TEST_P(Report, DecodingFailureIsLoggedOnceUnderTheReportsMessage) {
  ClientUnderTest test(AlwaysAnswer(200, "[]"));
  EXPECT_FALSE(GetParam().Call(test.client));
  const auto entries = test.logger->entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].message, GetParam().decoding_message);
  ASSERT_EQ(entries[0].items.size(), 2u);
  EXPECT_EQ(entries[0].items[0], "error");
  EXPECT_EQ(entries[0].items[1], "cannot decode array into a report");
}

TEST_P(Report, RequestFailureIsLoggedOnlyByTheRequest) {
  ClientUnderTest test(AlwaysAnswer(500, "oops"));
  EXPECT_FALSE(GetParam().Call(test.client));
  const auto entries = test.logger->entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].message, "error from API request");
}

INSTANTIATE_TEST_SUITE_P(All, Report, ::testing::ValuesIn(ReportCases()),
                         [](const auto& info) { return std::string(info.param.report->path); });

// The profile ID as the one path segment it is: an ordinary ID byte for
// byte, anything else escaped so that it names no other resource.
TEST(ReportURL, ProfileIsOnePathSegment) {
  struct Case {
    std::string profile;
    std::string segment;
  };
  const Case cases[] = {
      {"abc123", "abc123"},
      {"A-b_c.d~9", "A-b_c.d~9"},
      {"team/a", "team%2Fa"},
      {"abc?x=1", "abc%3Fx%3D1"},
      {"abc#x", "abc%23x"},
      {"../../../admin", "..%2F..%2F..%2Fadmin"},
      {"..", "%2E%2E"},
      {".", "%2E"},
      {"a b", "a%20b"},
      {"a%41", "a%2541"},
      {"pr\xC3\xB8"
       "fil",
       "pr%C3%B8fil"},
  };
  for (const Case& c : cases) {
    ClientUnderTest test(AlwaysAnswer(200, "{}"), "k", "https://api.example", c.profile);
    ASSERT_TRUE(test.client.Collect(Named("protocols")).ok()) << c.profile;
    ASSERT_EQ(test.sent.size(), 1u);
    EXPECT_EQ(test.sent[0].url, "https://api.example/profiles/" + c.segment +
                                    "/analytics/protocols?from=86400&limit=100")
        << c.profile;
  }
}

TEST(CollectStatus, ReducesTheDecodedRowsToTotals) {
  ClientUnderTest test(AlwaysAnswer(
      200, R"({"data":[{"status":"default","queries":10},{"status":"allowed","queries":7},)"
           R"({"status":"blocked","queries":3},{"status":"relayed","queries":99}]})"));
  const Result<StatusTotals> totals = CollectStatus(test.client);
  ASSERT_TRUE(totals.ok());
  EXPECT_EQ(totals->total_queries, 119);  // every status, "relayed" included
  EXPECT_EQ(totals->allowed_queries, 7);
  EXPECT_EQ(totals->blocked_queries, 3);
}

TEST(BaseURL, EmptyMeansThePublicAPI) {
  struct Case {
    const char* configured;
    std::string base;
  };
  for (const Case& c :
       {Case{"", "https://api.nextdns.io"}, Case{"http://127.0.0.1:4000", "http://127.0.0.1:4000"},
        Case{"https://127.0.0.1:4000/", "https://127.0.0.1:4000"},
        Case{"https://127.0.0.1:4000//", "https://127.0.0.1:4000"},
        Case{"/", "https://api.nextdns.io"}}) {
    EXPECT_EQ(BaseURL(c.configured), c.base) << c.configured;
  }
}

}  // namespace
}  // namespace fathomly::api
