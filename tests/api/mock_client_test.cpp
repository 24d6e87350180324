// The API client against the mock NextDNS API: every
// report over HTTPS, connection reuse, and each failure case as it happens
// on the wire.

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "api/nextdns_client.h"
#include "fakes.h"
#include "https/pooled_http_client.h"
#include "support/http_client.h"
#include "support/mock_api.h"
#include "support/process.h"
#include "support/reports.h"

namespace fathomly::api {
namespace {

using fathomly::testing::MockAPI;
using fathomly::testing::ReportCount;
using testing::CollectStatus;
using testing::Named;
using testing::RecordingLogger;
using testing::Scrape;

// The key the shared mock is started with. A client that sends another gets a 401, as the WrongKey
// case shows.
constexpr const char* kKey = "mock-key-1";

// The name OpenSSL's hashed directories give the first certificate in a PEM
// file: the hash of its subject and ".0"; empty when it cannot be read.
std::string SubjectHashName(const std::filesystem::path& pem) {
  std::FILE* file = std::fopen(pem.c_str(), "r");
  if (file == nullptr) return "";
  X509* certificate = PEM_read_X509(file, nullptr, nullptr, nullptr);
  std::fclose(file);
  if (certificate == nullptr) return "";
  // The hash is printed as at least eight hex digits, so 0x1a2b3c gives "001a2b3c.0". With the
  // closing NUL that is 11 bytes, which fits.
  char name[16];
  std::snprintf(name, sizeof name, "%08lx.0", X509_subject_name_hash(certificate));
  X509_free(certificate);
  return name;
}

// A client with a connection pool and a log of its own, so that handshakes and log entries can be
// counted per test. An empty ca_file leaves the pool on the system's trust store.
struct Connected {
  Connected(const std::string& base, std::string key, std::string ca_file,
            std::string profile = "abc123")
      : logger(std::make_shared<RecordingLogger>()),
        client(base, std::move(profile), std::move(key),
               std::make_unique<https::PooledHTTPClient>(
                   https::HTTPClientOptions{.ca_file = std::move(ca_file)}),
               logger) {}

  // Declared before the client because the client is built from it: members are initialised in the
  // order of their declaration.
  std::shared_ptr<RecordingLogger> logger;
  NextDNSClient client;
};

// One mock process serves a whole suite, as starting one for each test would cost time. The tests
// therefore share its counters and configured behaviours, and count on the reset before each of
// them to start from zero.
class AgainstMock : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { mock_ = std::make_unique<MockAPI>(kKey); }
  static void TearDownTestSuite() { mock_.reset(); }
  // A fatal failure here makes GoogleTest skip the test body, so no test runs against what the one
  // before it configured.
  void SetUp() override { ASSERT_TRUE(mock_->Reset()); }

  static Connected OverHTTPS(std::string key = kKey) {
    return Connected(mock_->HTTPSURL(), std::move(key), mock_->CAFile().string());
  }

  // The suites derived from this fixture share this pointer. Suites run one after another, and
  // each replaces the mock in its own set-up and drops it at its end.
  static std::unique_ptr<MockAPI> mock_;
};

std::unique_ptr<MockAPI> AgainstMock::mock_;

TEST_F(AgainstMock, EveryReportDecodesOverHTTPS) {
  Connected test = OverHTTPS();
  for (const ReportDefinition& report : Reports()) {
    const Result<Rows> rows = test.client.Collect(report);
    ASSERT_TRUE(rows.ok()) << report.path << ": " << rows.error().message;
    EXPECT_FALSE(rows->empty()) << report.path;
  }
  // Collected again to look at the values: status through the helper that gives totals, the three
  // others as rows.
  const auto status = CollectStatus(test.client);
  const auto domains = test.client.Collect(Named("domains"));
  const auto devices = test.client.Collect(Named("devices"));
  const auto destinations = test.client.Collect(Named("destinations"));
  // Fatal, because the lines below dereference the results, which hold nothing to look at after a
  // failure.
  ASSERT_TRUE(status.ok() && domains.ok() && devices.ok() && destinations.ok());
  EXPECT_GT(status->total_queries, 0);
  EXPECT_GT(status->blocked_queries, 0);
  // 100 is the limit each request carries in its query, so a full answer must come through without
  // a row lost.
  EXPECT_EQ(domains->size(), 100u);
  EXPECT_EQ(devices->size(), 100u);
  EXPECT_EQ(destinations->size(), 100u);
  for (const Row& device : *devices) {
    // id, name, model, local IP; the local IP is sent as "localIp".
    EXPECT_FALSE(device.labels.at(3).empty()) << device.labels.at(1);
  }
  EXPECT_TRUE(test.logger->entries().empty());
}

// The benchmark scripts ask the mock which reports a scrape calls: its list
// is the table's, in the table's order, each with its own query.
TEST_F(AgainstMock, ListsTheReportsOfTheTable) {
  // Asked with the tests' own HTTP client, since this is a control address and not a report the
  // API client knows.
  const fathomly::testing::HTTPResponse answer =
      fathomly::testing::HTTPGet(mock_->HTTPURL() + "/_mock/reports");
  ASSERT_EQ(answer.status, 200) << answer.error;
  std::string expected;
  for (const ReportDefinition& report : Reports()) {
    const std::string extra = fathomly::testing::ExtraQuery(report);
    expected += std::string(report.path) + (extra.empty() ? "" : "?" + extra) + "\n";
  }
  EXPECT_EQ(answer.body, expected);
  // The comparison above would also hold if both sides left out the extra queries; this pins one
  // that must be there.
  EXPECT_NE(answer.body.find("destinations?type=countries\n"), std::string::npos);
}

TEST_F(AgainstMock, SendsTheKeyAndTheQueryOnTheWire) {
  Connected test = OverHTTPS();
  ASSERT_TRUE(Scrape(test.client));
  const auto recent = mock_->Stats().at("recent");
  // Fatal, since the loop uses the same index for the mock's record and for the table of reports.
  // It also means that Scrape must ask in the table's order.
  ASSERT_EQ(recent.size(), ReportCount());
  for (std::size_t i = 0; i < recent.size(); ++i) {
    const ReportDefinition& report = Reports()[i];
    const auto& seen = recent[i];
    EXPECT_EQ(seen.at("path"), "/profiles/abc123/analytics/" + std::string(report.path));
    const std::string extra = fathomly::testing::ExtraQuery(report);
    // For the destinations report with type=countries this expects
    // "from=86400&limit=100&type=countries"; a report without an extra query ends at the limit,
    // with no trailing "&".
    EXPECT_EQ(seen.at("query"), "from=86400&limit=100" + (extra.empty() ? "" : "&" + extra))
        << seen.at("path");
    EXPECT_TRUE(seen.at("api_key_sent").get<bool>());
  }
}

// Whatever the profile ID holds, the mock is asked for that profile's report
// and nothing else: the URL parser and the request line keep the escapes.
TEST_F(AgainstMock, ProfileIDReachesTheServerAsOnePathSegment) {
  struct Case {
    std::string profile;
    std::string path;
  };
  // A slash inside the ID becomes %2F, which is enough to keep the dots of "../../../admin" from
  // acting as path steps. A bare ".." has no slash to escape, so its dots are escaped themselves;
  // otherwise a URL parser would drop the segment and the one before it. The last ID is split into
  // two literals because "f" is a hex digit and would be read as part of the \xB8 escape.
  const Case cases[] = {
      {"abc123", "/profiles/abc123/analytics/protocols"},
      {"abc?x=1", "/profiles/abc%3Fx%3D1/analytics/protocols"},
      {"abc#x", "/profiles/abc%23x/analytics/protocols"},
      {"../../../admin", "/profiles/..%2F..%2F..%2Fadmin/analytics/protocols"},
      {"..", "/profiles/%2E%2E/analytics/protocols"},
      {"a/b", "/profiles/a%2Fb/analytics/protocols"},
      {"a b", "/profiles/a%20b/analytics/protocols"},
      {"pr\xC3\xB8"
       "fil",
       "/profiles/pr%C3%B8fil/analytics/protocols"},
  };
  for (const Case& c : cases) {
    // Leaves this case's request as the only one in the mock's record, which the size check below
    // relies on.
    ASSERT_TRUE(mock_->Reset());
    Connected test(mock_->HTTPSURL(), kKey, mock_->CAFile().string(), c.profile);
    // The result is dropped on purpose: what counts is the path the mock saw, not how it answers
    // such a profile.
    static_cast<void>(test.client.Collect(Named("protocols")));
    const auto recent = mock_->Stats().at("recent");
    ASSERT_EQ(recent.size(), 1u) << c.profile;
    EXPECT_EQ(recent[0].at("path"), c.path) << c.profile;
    EXPECT_EQ(recent[0].at("query"), "from=86400&limit=100") << c.profile;
  }
}

TEST_F(AgainstMock, OneHandshakeCarriesAScrapeAndTheNext) {
  Connected test = OverHTTPS();
  ASSERT_TRUE(Scrape(test.client));
  auto stats = mock_->Stats();
  // The request count proves that the scrape really reached the mock; one handshake alone could
  // also come from a scrape that stopped early.
  EXPECT_EQ(stats.at("requests"), ReportCount());
  EXPECT_EQ(stats.at("handshakes"), 1);
  ASSERT_TRUE(Scrape(test.client));
  stats = mock_->Stats();
  // The counters run on, since nothing is reset between the scrapes: twice the requests over the
  // same single handshake.
  EXPECT_EQ(stats.at("requests"), 2 * ReportCount());
  EXPECT_EQ(stats.at("handshakes"), 1);
}

// An HTTP/1.1 connection can carry another call only after the previous answer has been read to
// its end, whatever its status. Three calls, two of them failing, over one handshake show that a
// failed answer doesn't cost the connection.
TEST_F(AgainstMock, FailedAnswersAreReadToTheEndAndTheConnectionKept) {
  Connected test = OverHTTPS();
  ASSERT_TRUE(mock_->Configure(R"({"report":"status","status":500})"));
  ASSERT_TRUE(mock_->Configure(R"({"report":"domains","status":404,"body":"not here"})"));
  EXPECT_FALSE(CollectStatus(test.client).ok());
  EXPECT_FALSE(test.client.Collect(Named("domains")).ok());
  EXPECT_TRUE(test.client.Collect(Named("devices")).ok());
  const auto stats = mock_->Stats();
  EXPECT_EQ(stats.at("requests"), 3);
  EXPECT_EQ(stats.at("handshakes"), 1);  // control calls use plain HTTP
}

TEST_F(AgainstMock, ConcurrentScrapesEachGetAConnection) {
  Connected test = OverHTTPS();
  // Slow answers make the two scrapes overlap; had one waited for the
  // other's connection, a single handshake would have carried both.
  ASSERT_TRUE(mock_->Configure(R"({"report":"*","delay_ms":150})"));
  // Both threads call the same client, so this also requires its Collect path and its pool to bear
  // concurrent use.
  auto first = std::async(std::launch::async, [&] { return Scrape(test.client); });
  auto second = std::async(std::launch::async, [&] { return Scrape(test.client); });
  EXPECT_TRUE(first.get());
  EXPECT_TRUE(second.get());
  // Read after both futures are done; earlier the counts could still be moving.
  const auto stats = mock_->Stats();
  EXPECT_EQ(stats.at("requests"), 2 * ReportCount());
  EXPECT_EQ(stats.at("handshakes"), 2);
}

// Every report of a scrape at once, as the collector asks for them.
struct Collected {
  std::vector<std::size_t> order;  // the indexes in the order they were handed over
  std::vector<ReportAnswer> answers;
};

// Asks for all reports in one CollectAll call and keeps both the sequence of the callbacks and the
// answers by index. Without explicit bounds there is no deadline.
Collected CollectEveryReport(const NextDNSClient& client, CollectBounds bounds = {}) {
  std::vector<const ReportDefinition*> reports;
  for (const ReportDefinition& report : Reports()) reports.push_back(&report);
  Collected collected;
  // Sized beforehand because the callback assigns by index. It writes to both vectors without a
  // lock, so it counts on CollectAll making its callbacks one at a time and finishing them before
  // it returns.
  collected.answers.resize(reports.size());
  client.CollectAll(reports, bounds, [&](std::size_t index, ReportAnswer answer) {
    collected.order.push_back(index);
    collected.answers[index] = std::move(answer);
  });
  return collected;
}

// The reports of a scrape at once against a mock that offers HTTP/2 (the
// nine go as streams on one connection) and one that speaks HTTP/1.1 only
// (nine connections of the pool).
struct Protocol {
  const char* name;
  std::vector<std::string> mock_args;
  // Chooses which connection counts the tests expect; it must agree with mock_args, as nothing
  // checks the two against each other.
  bool h2;
};

// Each test starts a mock of its own, because the protocol is a start-up argument. Its counters
// begin at zero, so no reset is needed.
class AllAtOnce : public ::testing::TestWithParam<Protocol> {
 protected:
  void SetUp() override {
    mock_ = std::make_unique<MockAPI>(kKey, GetParam().mock_args);
    ASSERT_TRUE(mock_->ready());
  }
  Connected OverHTTPS() const {
    return Connected(mock_->HTTPSURL(), kKey, mock_->CAFile().string());
  }
  std::unique_ptr<MockAPI> mock_;
};

TEST_P(AllAtOnce, ReportsComeBackInTheirOrderOverConnectionsTheNextScrapeReuses) {
  Connected test = OverHTTPS();
  // Every answer waits 300 ms: one after another, nine would take 2.7 s.
  ASSERT_TRUE(mock_->Configure(R"({"report":"*","delay_ms":300})"));
  // The first scrape pays for the handshakes, the two after it must find their connections ready.
  // The counts below cover all three.
  for (int scrape = 0; scrape < 3; ++scrape) {
    const auto start = std::chrono::steady_clock::now();
    const Collected collected = CollectEveryReport(test.client);
    const auto took = std::chrono::steady_clock::now() - start;
    // Calls that overlap need little more than the 300 ms of one answer. The bound leaves room for
    // a slow machine and still lies below the 2.7 s of calls made in turn.
    EXPECT_LT(took, std::chrono::milliseconds(2000));
    ASSERT_EQ(collected.order.size(), ReportCount());
    for (std::size_t i = 0; i < collected.order.size(); ++i) {
      // The answers become ready at about the same time, so their arrival may vary; the handover
      // must follow the table regardless.
      EXPECT_EQ(collected.order[i], i);
      const ReportAnswer& answer = collected.answers[i];
      ASSERT_TRUE(answer.rows.ok()) << Reports()[i].path << ": " << answer.rows.error().message;
      EXPECT_FALSE(answer.rows->empty()) << Reports()[i].path;
      // The time belongs to the single report and has to include the mock's wait.
      EXPECT_GE(answer.seconds, 0.3) << Reports()[i].path;
    }
  }
  EXPECT_TRUE(test.logger->entries().empty());
  const auto stats = mock_->Stats();
  // Since the handshakes below are totals over three scrapes, one more connection opened by the
  // second or third would show there.
  EXPECT_EQ(stats.at("requests"), 3 * ReportCount());
  if (GetParam().h2) {
    EXPECT_EQ(stats.at("handshakes"), 1);
    EXPECT_EQ(stats.at("h2_connections"), 1);
  } else {
    // The pool's bound, and no more: the first connection, whose handshake
    // learnt that the server speaks HTTP/1.1 only, carries a call too.
    EXPECT_EQ(stats.at("handshakes"), ReportCount());
    EXPECT_EQ(stats.at("h2_connections"), 0);
  }
}

TEST_P(AllAtOnce, FailuresAreLoggedInTheReportsOrder) {
  Connected test = OverHTTPS();
  // The later report fails first.
  ASSERT_TRUE(mock_->Configure(R"({"report":"domains","status":500,"delay_ms":400})"));
  ASSERT_TRUE(mock_->Configure(R"({"report":"protocols","status":404,"body":"gone"})"));
  // Valid JSON under status 200, but "data" is a number and not a list, so this one fails in
  // decoding and not as an HTTP error.
  ASSERT_TRUE(mock_->Configure(R"({"report":"dnssec","body":"{\"data\": 3}"})"));
  const Collected collected = CollectEveryReport(test.client);
  std::vector<std::string> failed;
  for (std::size_t i = 0; i < collected.answers.size(); ++i) {
    if (!collected.answers[i].rows.ok()) failed.emplace_back(Reports()[i].path);
  }
  EXPECT_EQ(failed, (std::vector<std::string>{"domains", "protocols", "dnssec"}));
  const auto entries = test.logger->entries();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].message, "error from API request");
  // The items alternate between name and value: index 1 is the status code, index 3 the body of
  // the response.
  EXPECT_EQ(entries[0].items.at(1), "500");
  EXPECT_EQ(entries[1].message, "error from API request");
  EXPECT_EQ(entries[1].items.at(1), "404");
  EXPECT_EQ(entries[1].items.at(3), "gone");
  EXPECT_EQ(entries[2].message, "error unmarshaling DNSSEC response");
}

TEST_P(AllAtOnce, AReportWithoutAnAnswerByTheDeadlineRunsOutOfTimeAlone) {
  Connected test = OverHTTPS();
  // The connections are made first: the deadline below is for answers, not
  // for handshakes, which take most of it under an emulator.
  for (const ReportAnswer& answer : CollectEveryReport(test.client).answers) {
    ASSERT_TRUE(answer.rows.ok()) << answer.rows.error().message;
  }
  // Two kinds of lateness: one report that is never answered and one that stalls for 30 s, far
  // beyond the deadline.
  ASSERT_TRUE(mock_->Configure(R"({"report":"devices","never_answer":true})"));
  ASSERT_TRUE(mock_->Configure(R"({"report":"ipVersions","stall_ms":30000})"));
  // The second round checks that calls given up at the deadline leave the client able to collect
  // the other reports again.
  for (int scrape = 0; scrape < 2; ++scrape) {
    const auto start = std::chrono::steady_clock::now();
    // The deadline is a point on the steady clock and not a duration, so it is worked out anew for
    // each scrape. One computed before the loop would already have passed in the second round.
    const Collected collected = CollectEveryReport(
        test.client, CollectBounds{.answer_by = start + std::chrono::milliseconds(800)});
    const auto took = std::chrono::steady_clock::now() - start;
    // The two silent reports hold the scrape until the deadline and no less. The upper bound shows
    // that it waited neither for the 30 s stall nor for a longer timeout.
    EXPECT_GE(took, std::chrono::milliseconds(800));
    EXPECT_LT(took, std::chrono::milliseconds(2500));
    for (std::size_t i = 0; i < collected.answers.size(); ++i) {
      const std::string_view path = Reports()[i].path;
      const ReportAnswer& answer = collected.answers[i];
      if (path == "devices" || path == "ipVersions") {
        ASSERT_FALSE(answer.rows.ok()) << path;
        EXPECT_EQ(answer.rows.error().message, kRanOutOfTime) << path;
        // A report that ran out of time still says how long it was waited for.
        EXPECT_GE(answer.seconds, 0.8) << path;
      } else {
        EXPECT_TRUE(answer.rows.ok()) << path << ": " << answer.rows.error().message;
      }
    }
  }
  // Running out of time is the scrape's to report, not the API's.
  EXPECT_TRUE(test.logger->entries().empty());
}

TEST_P(AllAtOnce, ASlowReportIsWaitedForWithoutADeadline) {
  Connected test = OverHTTPS();
  ASSERT_TRUE(mock_->Configure(R"({"report":"status","delay_ms":1200})"));
  const Collected collected = CollectEveryReport(test.client);
  for (std::size_t i = 0; i < collected.answers.size(); ++i) {
    EXPECT_TRUE(collected.answers[i].rows.ok()) << Reports()[i].path;
  }
  // Relies on status being the first report of the table. The second answer is handed over after
  // it, yet its time must be its own and not include the wait for status.
  EXPECT_GE(collected.answers[0].seconds, 1.2);
  EXPECT_LT(collected.answers[1].seconds, 1.2);
}

INSTANTIATE_TEST_SUITE_P(Protocols, AllAtOnce,
                         ::testing::Values(Protocol{"h2", {}, true},
                                           Protocol{"http1", {"--no-h2"}, false}),
                         [](const auto& info) { return std::string(info.param.name); });

struct WireFailure {
  const char* name;
  std::string behaviour;  // for the status report; empty: normal answer
  // The key the client sends; the mock keeps expecting kKey.
  std::string key;
  std::string message;             // the one log entry
  std::vector<std::string> items;  // "$error" stands for the returned error
  std::string error;               // the returned error, or its beginning
};

// Takes the mock from AgainstMock and adds the parameter through WithParamInterface. TestWithParam
// would bring in a second ::testing::Test base.
class FailureOnTheWire : public AgainstMock, public ::testing::WithParamInterface<WireFailure> {};

TEST_P(FailureOnTheWire, IsLoggedOnceAndReturned) {
  const WireFailure& c = GetParam();
  // An empty behaviour leaves the mock answering normally, so the failure has to come from the
  // key.
  if (!c.behaviour.empty()) {
    ASSERT_TRUE(mock_->Configure(c.behaviour));
  }
  Connected test = OverHTTPS(c.key);
  const Result<StatusTotals> result = CollectStatus(test.client);
  ASSERT_FALSE(result.ok());
  // Only the beginning is compared, since the rest may hold the mock's port, which differs from
  // run to run, or the wording of the JSON parser.
  EXPECT_TRUE(result.error().message.starts_with(c.error)) << result.error().message;
  std::vector<std::string> items = c.items;
  // The full error text is known only after the call, so the placeholder is filled in here. This
  // makes the logged error and the returned one the same string.
  for (auto& item : items) {
    if (item == "$error") item = result.error().message;
  }
  const auto entries = test.logger->entries();
  // Exactly one entry: a failure logged by two layers would show up as two.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].message, c.message);
  EXPECT_EQ(entries[0].items, items);
}

// The mock's body for a failed answer; a cut-short one sends its first half.
const std::string kFailureBody = R"({"errors":[{"code":"mockFailure"}]})";

// The cases fix which failure wins. A 204 counts as failed although it is a 2xx status. When a 500
// is also cut short, the status is reported and the part that arrived is logged: half of the
// 35-byte body is 17 bytes, {"errors":[{"code. The same cut under a normal status is a read error
// instead. A count of 2.5 is refused and not rounded. The last key holds a line break that would
// start a header of its own.
INSTANTIATE_TEST_SUITE_P(
    Cases, FailureOnTheWire,
    ::testing::Values(
        WireFailure{"WrongKey",
                    "",
                    "not-the-key",
                    "error from API request",
                    {"status_code", "401", "response", R"({"errors":[{"code":"unauthorized"}]})"},
                    "API request failed with status code: 401"},
        WireFailure{"NoContent",
                    R"({"report":"status","status":204})",
                    kKey,
                    "error from API request",
                    {"status_code", "204", "response", ""},
                    "API request failed with status code: 204"},
        WireFailure{
            "ServerErrorCutShort",
            R"({"report":"status","status":500,"cut_short":true})",
            kKey,
            "error from API request",
            {"status_code", "500", "response", kFailureBody.substr(0, kFailureBody.size() / 2)},
            "API request failed with status code: 500"},
        WireFailure{"BodyCutShort",
                    R"({"report":"status","cut_short":true})",
                    kKey,
                    "error reading response body",
                    {"error", "$error"},
                    "Get \"https://127.0.0.1:"},
        WireFailure{"EmptyBody",
                    R"({"report":"status","body":""})",
                    kKey,
                    "error unmarshaling status response",
                    {"error", "$error"},
                    "parse error"},
        WireFailure{"NotJson",
                    R"({"report":"status","body":"<html>busy</html>"})",
                    kKey,
                    "error unmarshaling status response",
                    {"error", "$error"},
                    "parse error"},
        WireFailure{
            "FractionalStatusCount",
            R"({"report":"status","body":"{\"data\":[{\"status\":\"default\",\"queries\":2.5}]}"})",
            kKey,
            "error unmarshaling status response",
            {"error", "$error"},
            "cannot decode number 2.5"},
        WireFailure{"KeyThatWouldSplitTheHeader",
                    "",
                    "k\r\nX-Injected: 1",
                    "error making request",
                    {"error", "$error"},
                    "Get \"https://127.0.0.1:"}),
    [](const auto& info) { return info.param.name; });

// Answers no real server gives: each fails its own report at once, with an
// error that says why, and the next report is answered as usual.
struct HostileAnswer {
  const char* name;
  std::string behaviour;  // for the domains report
  // Tells where the answer was given up: while making the request, reading the body or decoding
  // it.
  std::string message;    // the one log entry
  std::string error;      // in the returned error
};

// GoogleTest finds this by argument lookup and prints the case by its name; without it a struct is
// shown as raw bytes.
void PrintTo(const HostileAnswer& c, std::ostream* out) { *out << c.name; }

class HostileAnswerOnTheWire : public AgainstMock,
                               public ::testing::WithParamInterface<HostileAnswer> {};

TEST_P(HostileAnswerOnTheWire, FailsItsReportOnlyAndSaysWhy) {
  const HostileAnswer& c = GetParam();
  ASSERT_TRUE(mock_->Configure(c.behaviour));
  Connected test = OverHTTPS();
  const auto started = std::chrono::steady_clock::now();
  const Result<Rows> result = test.client.Collect(Named("domains"));
  // Some of these answers never end, so the client must stop at a limit of its own. A call that
  // lasted until some long timeout would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  ASSERT_FALSE(result.ok());
  // Searched for anywhere in the text, because the reason may stand after the request it belongs
  // to.
  EXPECT_NE(result.error().message.find(c.error), std::string::npos) << result.error().message;
  const auto entries = test.logger->entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].message, c.message);
  // The connection of the failed call may have been left in the middle of an answer. The same
  // client must get a proper answer to the next call, not the remains of the last.
  EXPECT_TRUE(test.client.Collect(Named("devices")).ok());
}

// 4 MiB is 4194304 bytes, so a body of 4194303 passes the size limit by one byte and has to be
// stopped by the row cap instead. At three bytes for each "{}," that makes about 1.4 million rows.
// The 50 MiB body and the endless one fall to the size limit.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostileAnswerOnTheWire,
    ::testing::Values(
        HostileAnswer{"EndlessBodyAtFullSpeed", R"({"report":"domains","endless_body":true})",
                      "error reading response body", "response body exceeds the 4 MiB limit"},
        HostileAnswer{"FiftyMegabyteBody", R"({"report":"domains","body_bytes":52428800})",
                      "error reading response body", "response body exceeds the 4 MiB limit"},
        HostileAnswer{"EndlessInterimAnswers", R"({"report":"domains","endless_interim":true})",
                      "error making request", "more than 32 interim (1xx) answers"},
        // 1.4 million rows "{}" in an answer under the size limit.
        HostileAnswer{"EmptyRowsUpToTheSizeLimit",
                      R"({"report":"domains","rows":"empty","body_bytes":4194303})",
                      "error unmarshaling domains response",
                      "the domains answer holds more than 1000 rows"},
        HostileAnswer{
            "DistinctRowsUpToTheSizeLimit", R"({"report":"domains","body_bytes":4194303})",
            "error unmarshaling domains response", "the domains answer holds more than 1000 rows"}),
    [](const auto& info) { return info.param.name; });

TEST_F(AgainstMock, ABodyJustUnderTheLimitWithRowsUpToTheCapIsDecoded) {
  // The accepted side of both limits: one byte below 4 MiB and exactly 1000 rows, where only more
  // than 1000 are refused. Each row then averages about 4 KB.
  ASSERT_TRUE(mock_->Configure(R"({"report":"domains","body_bytes":4194303,"row_count":1000})"));
  Connected test = OverHTTPS();
  const Result<Rows> domains = test.client.Collect(Named("domains"));
  ASSERT_TRUE(domains.ok()) << domains.error().message;
  EXPECT_EQ(domains->size(), 1000u);
  EXPECT_TRUE(test.logger->entries().empty());
}

// An error page that shows the request it got, X-API-Key and all: the log
// shows where the key was, never the key.
TEST_F(AgainstMock, ErrorPageEchoingTheRequestLogsNoKey) {
  ASSERT_TRUE(mock_->Configure(R"({"report":"status","status":500,"echo_request":true})"));
  Connected test = OverHTTPS();
  ASSERT_FALSE(CollectStatus(test.client).ok());
  const auto entries = test.logger->entries();
  ASSERT_EQ(entries.size(), 1u);
  // Fatal, as the items are read by index below; the logged body is the value after "response".
  ASSERT_EQ(entries[0].items.size(), 4u);
  EXPECT_EQ(entries[0].items[1], "500");
  const std::string& logged = entries[0].items[3];
  EXPECT_TRUE(logged.starts_with("GET /profiles/abc123/analytics/status?")) << logged;
  // The header's name and its line end stay and just the value is replaced, so the log still shows
  // that a key was sent.
  EXPECT_NE(logged.find("X-Api-Key: [REDACTED]\r\n"), std::string::npos) << logged;
  EXPECT_EQ(logged.find(kKey), std::string::npos) << logged;
}

TEST_F(AgainstMock, ALongFailedBodyIsLoggedByItsStartAndLength) {
  ASSERT_TRUE(mock_->Configure(R"({"report":"domains","status":500,"body_bytes":1048576})"));
  Connected test = OverHTTPS();
  const Result<Rows> result = test.client.Collect(Named("domains"));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message, "API request failed with status code: 500");
  const auto entries = test.logger->entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].message, "error from API request");
  // A short body is logged with four items. One that is cut gets two more, its name and full
  // length, so that a reader can tell that text is missing.
  ASSERT_EQ(entries[0].items.size(), 6u);
  // Of the 1048576 bytes the mock sends, the first 1024 are logged, while the length below still
  // gives the whole.
  EXPECT_EQ(entries[0].items[3].size(), 1024u);
  EXPECT_TRUE(entries[0].items[3].starts_with(R"({"data":[{)")) << entries[0].items[3];
  EXPECT_EQ(entries[0].items[4], "response_bytes");
  EXPECT_EQ(entries[0].items[5], "1048576");
}

TEST_F(AgainstMock, EmptyKeyIsStillSent) {
  // The suite's mock expects kKey, so this test starts one with a key of its own. Plain HTTP is
  // used, which needs no CA file.
  MockAPI accepts_empty_key("");
  Connected test(accepts_empty_key.HTTPURL(), "", "");
  EXPECT_TRUE(test.client.Collect(Named("protocols")).ok());
  EXPECT_TRUE(test.logger->entries().empty());
}

TEST_F(AgainstMock, CertificateThatDoesNotVerifyFailsTheCall) {
  const std::string port = mock_->HTTPSURL().substr(mock_->HTTPSURL().rfind(':'));
  struct Case {
    std::string base;
    std::string ca_file;
    std::string reason;
  };
  const Case cases[] = {
      // The system's trust store does not hold the mock's test CA.
      {mock_->HTTPSURL(), "", "unable to get local issuer certificate"},
      // "127.1" reaches 127.0.0.1 but is a name, and not one the
      // certificate was issued for.
      {"https://127.1" + port, mock_->CAFile().string(), "hostname mismatch"},
  };
  for (const Case& c : cases) {
    // A new client for each case: its log starts empty, and no connection made under other trust
    // settings can be reused.
    Connected test(c.base, kKey, c.ca_file);
    const Result<Rows> result = test.client.Collect(Named("protocols"));
    ASSERT_FALSE(result.ok()) << c.base;
    EXPECT_NE(result.error().message.find("certificate verification failed"), std::string::npos)
        << result.error().message;
    EXPECT_NE(result.error().message.find(c.reason), std::string::npos) << result.error().message;
    const auto entries = test.logger->entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].message, "error making request");
  }
  // Verification fails during the handshake, before a request is written, so neither the path nor
  // the key was sent to the unverified server.
  EXPECT_EQ(mock_->Stats().at("requests"), 0);
}

// The trust store is read beside start-up; a file that cannot be read still
// fails every call with its reason, and no request leaves.
TEST_F(AgainstMock, CAFileThatCannotBeReadFailsEveryCallWithItsReason) {
  Connected test(mock_->HTTPSURL(), kKey, "/nonexistent/fathomly-ca.pem");
  // The second call must give the reason too: a load error that was reported once and then
  // forgotten would leave later calls without an explanation.
  for (int call = 0; call < 2; ++call) {
    const Result<Rows> result = test.client.Collect(Named("protocols"));
    ASSERT_FALSE(result.ok());
    EXPECT_NE(result.error().message.find("tls: reading \"/nonexistent/fathomly-ca.pem\": "),
              std::string::npos)
        << result.error().message;
  }
  EXPECT_EQ(test.logger->entries().size(), 2u);
  EXPECT_EQ(mock_->Stats().at("requests"), 0);
}

// The system's trust store is its hashed directory: an authority is found by
// the hash of its subject when a chain names it, and nothing else is read.
TEST_F(AgainstMock, SystemTrustFindsAuthoritiesInTheHashedDirectory) {
  const fathomly::testing::TempDir temp;
  const std::filesystem::path& dir = temp.path();
  const std::string hashed_name = SubjectHashName(mock_->CAFile());
  ASSERT_FALSE(hashed_name.empty());
  struct Case {
    std::string name;
    bool holds_the_mock_ca;
  };
  // The order matters, as both cases use the same directory: it is empty for the first, and the
  // second adds the CA to it. The other way round, the CA would still be there when its absence is
  // tested.
  for (const Case& c : {Case{"empty directory", false}, Case{"mock CA by its hash", true}}) {
    if (c.holds_the_mock_ca) std::filesystem::copy_file(mock_->CAFile(), dir / hashed_name);
    // Built directly because Connected can set a CA file but not a CA directory. Each case gets a
    // new client, so the trust found in one doesn't carry over to the other.
    const NextDNSClient client(
        mock_->HTTPSURL(), "abc123", kKey,
        std::make_unique<https::PooledHTTPClient>(https::HTTPClientOptions{.ca_dir = dir.string()}),
        std::make_shared<RecordingLogger>());
    const Result<Rows> result = client.Collect(Named("protocols"));
    // Fatal, because the check below reads the error, which a result that succeeded doesn't have.
    ASSERT_EQ(result.ok(), c.holds_the_mock_ca)
        << c.name << ": " << (result.ok() ? "" : result.error().message);
    if (!c.holds_the_mock_ca) {
      EXPECT_NE(result.error().message.find("unable to get local issuer certificate"),
                std::string::npos)
          << result.error().message;
    }
  }
}

TEST_F(AgainstMock, CertificateIsCheckedForTheNameAsWellAsTheAddress) {
  const std::string port = mock_->HTTPSURL().substr(mock_->HTTPSURL().rfind(':'));
  // Both hosts reach the same mock on the same port, so what differs is the entry of the
  // certificate that has to match: an IP address for the first, a DNS name for the second.
  for (const std::string host : {"127.0.0.1", "localhost"}) {
    Connected test("https://" + host + port, kKey, mock_->CAFile().string());
    const Result<Rows> result = test.client.Collect(Named("protocols"));
    EXPECT_TRUE(result.ok()) << host << ": " << (result.ok() ? "" : result.error().message);
  }
}

TEST_F(AgainstMock, NewClientTakesTheBaseURLAndTheCAFromItsSettings) {
  const auto logger = std::make_shared<RecordingLogger>();
  // The base URL is given with a trailing slash on purpose. Kept, it would put "//profiles" into
  // the request path; the checks below want it gone from both base_url() and the path the mock
  // saw.
  const std::unique_ptr<NextDNSClient> client = NewClient(
      "from-env", kKey, logger,
      APISettings{.base_url = mock_->HTTPSURL() + "/", .ca_file = mock_->CAFile().string()});

  EXPECT_EQ(client->base_url(), mock_->HTTPSURL());
  EXPECT_TRUE(client->Collect(Named("ipVersions")).ok());
  EXPECT_TRUE(logger->entries().empty());
  EXPECT_EQ(mock_->Stats().at("recent").at(0).at("path"),
            "/profiles/from-env/analytics/ipVersions");
}

TEST_F(AgainstMock, ServersOlderThanTLS12AreRefused) {
  struct Case {
    std::string max_version;  // the mock's newest TLS version; empty: no limit
    bool accepted;
  };
  // 1.1 lies just below the minimum and 1.2 is the oldest version accepted, so the two pin the
  // boundary from both sides.
  const Case cases[] = {{"1.1", false}, {"1.2", true}, {"", true}};
  for (const Case& c : cases) {
    std::vector<std::string> args;
    if (!c.max_version.empty()) args = {"--tls-max-version", c.max_version};
    // The newest version is a start-up argument, so the suite's mock can't be used and each case
    // starts another.
    const MockAPI mock(kKey, args);
    Connected test(mock.HTTPSURL(), kKey, mock.CAFile().string());
    const Result<Rows> first = test.client.Collect(Named("protocols"));
    ASSERT_EQ(first.ok(), c.accepted)
        << c.max_version << ": " << (first.ok() ? "" : first.error().message);
    if (c.accepted) {
      // One report has come through already; the full scrape shows that the accepted version
      // carries the others as well.
      EXPECT_TRUE(Scrape(test.client)) << c.max_version;
      continue;
    }
    EXPECT_NE(
        first.error().message.find("tls: handshake: the server does not support TLS 1.2 or newer"),
        std::string::npos)
        << first.error().message;
    // The refusal must hold for later calls too, and not give way to an older version on a second
    // attempt.
    EXPECT_FALSE(Scrape(test.client));
    EXPECT_EQ(mock.Stats().at("requests"), 0) << "no report was asked over TLS 1.1";
  }
}

// Needs no mock and so stands outside the fixture. Plain HTTP leaves a refused TCP connection as
// the failure, with no TLS error to hide it.
TEST(ConnectionRefused, FailsTheCallWithoutAnAnswer) {
  const int port = fathomly::testing::FreePort();  // nothing listens there
  Connected test("http://127.0.0.1:" + std::to_string(port), kKey, "");
  const Result<Rows> result = test.client.Collect(Named("devices"));
  ASSERT_FALSE(result.ok());
  const auto entries = test.logger->entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].message, "error making request");
  // The log carries the same text that the caller gets, under the single name "error".
  EXPECT_EQ(entries[0].items, (std::vector<std::string>{"error", result.error().message}));
}

}  // namespace
}  // namespace fathomly::api
