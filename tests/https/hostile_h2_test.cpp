// The API client's reports at once against a hostile HTTP/2 server: each
// flood and bomb fails the reports on that connection within bounds, and a
// GOAWAY or a stream reset midway costs only the reports it names.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "api/nextdns_client.h"
#include "https/pooled_http_client.h"
#include "support/api_fakes.h"
#include "support/hostile_h2_peer.h"

namespace fathomly::https {
namespace {

using api::ReportAnswer;
using api::ReportDefinition;
using api::Reports;
using fathomly::testing::HostileH2Mode;
using fathomly::testing::HostileH2Options;
using fathomly::testing::HostileH2Peer;

struct Scraped {
  std::vector<std::string> failed;  // the reports that failed, in order
  std::chrono::steady_clock::duration took;
};

Scraped ScrapeAtOnce(const api::NextDNSClient& client) {
  std::vector<const ReportDefinition*> reports;
  for (const ReportDefinition& report : Reports()) reports.push_back(&report);
  Scraped scraped;
  const auto start = std::chrono::steady_clock::now();
  client.CollectAll(reports, {}, [&](std::size_t i, ReportAnswer answer) {
    if (!answer.rows.ok()) scraped.failed.emplace_back(reports[i]->path);
  });
  scraped.took = std::chrono::steady_clock::now() - start;
  return scraped;
}

std::unique_ptr<api::NextDNSClient> ClientOf(const HostileH2Peer& peer) {
  return std::make_unique<api::NextDNSClient>(
      peer.url(), "abc123", "k",
      std::make_shared<PooledHTTPClient>(HTTPClientOptions{.ca_file = peer.ca_file().string()}),
      std::make_shared<api::testing::RecordingLogger>());
}

std::vector<std::string> AllReports() {
  std::vector<std::string> paths;
  for (const ReportDefinition& report : Reports()) paths.emplace_back(report.path);
  return paths;
}

HostileH2Options GoawayAfterFour() {
  HostileH2Options options;
  options.answered_before_goaway = 4;
  return options;
}

HostileH2Options ResetOfDevices() {
  HostileH2Options options;
  options.reset_path_part = "/devices";
  return options;
}

class Hostile : public ::testing::TestWithParam<HostileH2Mode> {};

// Every report on the connection fails, long before the calls' 10 s limit,
// and the next scrape is bounded the same way on a new connection.
TEST_P(Hostile, PeerFailsTheScrapesReportsWithinBounds) {
  const HostileH2Peer peer(GetParam());
  const auto client = ClientOf(peer);
  for (int scrape = 0; scrape < 2; ++scrape) {
    const Scraped scraped = ScrapeAtOnce(*client);
    EXPECT_EQ(scraped.failed, AllReports());
    EXPECT_LT(scraped.took, std::chrono::seconds(5));
  }
  // A connection that failed is not used again; one whose streams were
  // all reset may be.
  EXPECT_GE(peer.counts().connections, 1);
  EXPECT_LE(peer.counts().connections, 2);
}

INSTANTIATE_TEST_SUITE_P(Modes, Hostile,
                         ::testing::Values(HostileH2Mode::kSettingsFlood, HostileH2Mode::kPingFlood,
                                           HostileH2Mode::kRstStreamFlood,
                                           HostileH2Mode::kWindowUpdateFlood,
                                           HostileH2Mode::kEndlessContinuation));

// The bomb's header list passes 64 KiB in its first frame and fails its
// stream; the CONTINUATION frames that carry the rest of it fail the
// connection at the ninth, and with it the reports the peer never answers.
TEST(HostileBomb, HpackBombFailsTheReportsWithinBounds) {
  const HostileH2Peer peer(HostileH2Mode::kHpackBomb);
  const Scraped scraped = ScrapeAtOnce(*ClientOf(peer));
  EXPECT_EQ(scraped.failed, AllReports());
  EXPECT_LT(scraped.took, std::chrono::seconds(5));
}

// The peer closes its end once the GOAWAY is out, so the client's next
// write fails: the four answers that came before are kept all the same.
TEST(HostileMidway, GoawayFailsOnlyTheUnansweredReportsAndTheNextScrapeHasANewConnection) {
  const HostileH2Peer peer(HostileH2Mode::kGoawayMidway, GoawayAfterFour());
  const auto client = ClientOf(peer);
  const Scraped first = ScrapeAtOnce(*client);
  EXPECT_EQ(first.failed.size(), AllReports().size() - 4);
  const Scraped second = ScrapeAtOnce(*client);
  EXPECT_TRUE(second.failed.empty());
  EXPECT_EQ(peer.counts().connections, 2);
  EXPECT_EQ(peer.counts().goaways_sent, 1);
}

// The half-sent /devices answer fails alone, on every scrape, and the
// connection carries the next scrape.
TEST(HostileMidway, AStreamResetMidAnswerFailsItsReportAlone) {
  const HostileH2Peer peer(HostileH2Mode::kResetMidAnswer, ResetOfDevices());
  const auto client = ClientOf(peer);
  const Scraped scraped = ScrapeAtOnce(*client);
  EXPECT_EQ(scraped.failed, std::vector<std::string>{"devices"});
  EXPECT_EQ(peer.counts().streams_reset, 1);
  // The connection stays: the next scrape goes over it.
  EXPECT_EQ(ScrapeAtOnce(*client).failed, std::vector<std::string>{"devices"});
  EXPECT_EQ(peer.counts().connections, 1);
}

}  // namespace
}  // namespace fathomly::https
