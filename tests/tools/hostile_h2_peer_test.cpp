// The hostile HTTP/2 peer does what each of its modes says, seen by an
// HTTP/2 client of libnghttp2 that counts every frame it is sent.

#include "support/hostile_h2_peer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/h2_client.h"

namespace fathomly::testing {
namespace {

using std::chrono::milliseconds;

// Frame types (RFC 9113, section 6).
constexpr int kData = 0;
constexpr int kHeaders = 1;
constexpr int kRstStream = 3;
constexpr int kSettings = 4;
constexpr int kPing = 6;
constexpr int kWindowUpdate = 8;
constexpr int kContinuation = 9;

constexpr std::uint32_t kInternalError = 2;

struct Flood {
  const char* name;
  HostileH2Mode mode;
  int frame_type;
};

class HostileFlood : public ::testing::TestWithParam<Flood> {};

// The flood's frames keep coming, with nothing else, until the client stops
// reading; the request is never answered.
TEST_P(HostileFlood, SendsOneKindOfFrameWithoutEnd) {
  HostileH2Peer peer(GetParam().mode);
  H2Client client(peer.port(), peer.ca_file());
  ASSERT_EQ(client.protocol(), "h2");
  H2Limits limits;
  limits.max_frames = 50000;
  limits.timeout = milliseconds(20000);
  limits.read_until_limit = true;
  const std::vector<H2Exchange> answers = client.Get({"/one"}, {}, limits);
  const H2Received& received = client.received();
  EXPECT_TRUE(received.hit_limit);
  EXPECT_GT(received.frames[GetParam().frame_type], 45000);
  EXPECT_EQ(received.frames[kData], 0);
  EXPECT_EQ(received.frames[kHeaders], 0);
  EXPECT_EQ(answers[0].status, 0);
  EXPECT_EQ(peer.counts().requests, 1);
  EXPECT_GE(peer.counts().frames_sent, 45000);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, HostileFlood,
    ::testing::Values(Flood{"Settings", HostileH2Mode::kSettingsFlood, kSettings},
                      Flood{"Ping", HostileH2Mode::kPingFlood, kPing},
                      Flood{"RstStream", HostileH2Mode::kRstStreamFlood, kRstStream},
                      Flood{"WindowUpdate", HostileH2Mode::kWindowUpdateFlood, kWindowUpdate}),
    [](const ::testing::TestParamInfo<Flood>& info) { return info.param.name; });

TEST(HostilePeer, RstStreamFloodResetsTheRequest) {
  HostileH2Peer peer(HostileH2Mode::kRstStreamFlood);
  H2Client client(peer.port(), peer.ca_file());
  const std::vector<H2Exchange> answers = client.Get({"/one", "/two"});
  for (const H2Exchange& answer : answers) {
    EXPECT_TRUE(answer.reset);
    EXPECT_EQ(answer.reset_code, kInternalError);
  }
}

// A header block that never ends: HEADERS without END_HEADERS, then
// CONTINUATION frames, each one more header, for as long as the client
// takes them. libnghttp2 itself refuses a header block of more than a few
// CONTINUATION frames (since its fix of CVE-2024-28182), so the client sees
// only the start; the peer had sent on.
TEST(HostilePeer, HeaderBlockWithoutEnd) {
  HostileH2Peer peer(HostileH2Mode::kEndlessContinuation);
  H2Client client(peer.port(), peer.ca_file());
  H2Limits limits;
  limits.max_frames = 50000;
  limits.timeout = milliseconds(20000);
  const std::vector<H2Exchange> answers = client.Get({"/one"}, {}, limits);
  const H2Received& received = client.received();
  EXPECT_EQ(received.frames[kHeaders], 1);
  EXPECT_GT(received.frames[kContinuation], 0);
  EXPECT_EQ(received.frames[kData], 0);
  EXPECT_FALSE(answers[0].ended);
  EXPECT_TRUE(received.hit_limit || !received.session_error.empty());
  EXPECT_GT(peer.counts().frames_sent, 1000);
}

// Each byte of the block decodes to 4,000 bytes of headers.
TEST(HostilePeer, HpackBombDecodesToFarMoreThanItWeighs) {
  HostileH2Peer peer(HostileH2Mode::kHpackBomb);
  H2Client client(peer.port(), peer.ca_file());
  H2Limits limits;
  limits.max_header_bytes = 256LL << 20;
  limits.timeout = milliseconds(20000);
  client.Get({"/one"}, {}, limits);
  const H2Received& received = client.received();
  EXPECT_TRUE(received.hit_limit);
  EXPECT_GT(received.header_bytes, 256LL << 20);
  // 256 MB of headers from less than 100 kB of frames.
  EXPECT_LT(received.wire_bytes, 100LL * 1024);
  EXPECT_EQ(received.frames[kHeaders], 1);
  EXPECT_GT(received.frames[kContinuation], 0);
}

// The first connection answers some streams, then GOAWAY names the last one
// answered and the connection closes; the next connection answers all.
TEST(HostilePeer, GoawayMidwayThenAnswersOnTheNextConnection) {
  HostileH2Options options;
  options.answered_before_goaway = 3;
  options.body = [](const std::string& path) { return "{\"path\":\"" + path + "\"}"; };
  HostileH2Peer peer(HostileH2Mode::kGoawayMidway, options);
  const std::vector<std::string> paths = {"/a", "/b", "/c", "/d", "/e"};
  {
    H2Client client(peer.port(), peer.ca_file());
    const std::vector<H2Exchange> answers = client.Get(paths);
    for (std::size_t i = 0; i < paths.size(); ++i) {
      SCOPED_TRACE(paths[i]);
      EXPECT_EQ(answers[i].ended, i < 3);
      if (i < 3) {
        EXPECT_EQ(answers[i].body, "{\"path\":\"" + paths[i] + "\"}");
      }
    }
    EXPECT_TRUE(client.received().goaway);
    EXPECT_EQ(client.received().goaway_last_stream, 5);  // streams 1, 3 and 5
    EXPECT_TRUE(client.received().closed_by_server);
  }
  H2Client again(peer.port(), peer.ca_file());
  for (const H2Exchange& answer : again.Get(paths)) EXPECT_TRUE(answer.ended) << answer.path;
  EXPECT_EQ(peer.counts().connections, 2);
  EXPECT_EQ(peer.counts().goaways_sent, 1);
  EXPECT_EQ(peer.counts().streams_answered, 3 + 5);
}

// One stream gets half its body, then RST_STREAM; the others are whole.
TEST(HostilePeer, ResetsOneStreamMidAnswer) {
  HostileH2Options options;
  options.reset_path_part = "/b";
  options.body = [](const std::string&) { return std::string(1000, 'x'); };
  HostileH2Peer peer(HostileH2Mode::kResetMidAnswer, options);
  H2Client client(peer.port(), peer.ca_file());
  const std::vector<H2Exchange> answers = client.Get({"/a", "/b", "/c"});
  EXPECT_TRUE(answers[0].ended);
  EXPECT_EQ(answers[0].body.size(), 1000u);
  EXPECT_TRUE(answers[1].reset);
  EXPECT_EQ(answers[1].reset_code, kInternalError);
  EXPECT_EQ(answers[1].status, 200);
  EXPECT_EQ(answers[1].body.size(), 500u);
  EXPECT_TRUE(answers[2].ended);
  EXPECT_EQ(peer.counts().streams_reset, 1);
  EXPECT_EQ(peer.counts().streams_answered, 2);
}

// Without a body of the test's own, a report's path is answered as the
// mock API answers it.
TEST(HostilePeer, AnswersReportsAsTheMockDoes) {
  HostileH2Options options;
  options.reset_path_part = "/nothing-matches";
  HostileH2Peer peer(HostileH2Mode::kResetMidAnswer, options);
  H2Client client(peer.port(), peer.ca_file());
  const std::vector<H2Exchange> answers =
      client.Get({"/profiles/abc123/analytics/status", "/elsewhere"});
  EXPECT_EQ(answers[0].status, 200);
  EXPECT_TRUE(answers[0].body.starts_with(R"({"data":[{"queries":)")) << answers[0].body;
  EXPECT_EQ(answers[1].body, R"({"data":[]})");
}

TEST(HostilePeer, RefusesAClientWithoutH2) {
  HostileH2Peer peer(HostileH2Mode::kPingFlood);
  H2Client client(peer.port(), peer.ca_file(), {"http/1.1"});
  EXPECT_EQ(client.protocol(), "");
  EXPECT_EQ(peer.counts().connections, 0);
}

}  // namespace
}  // namespace fathomly::testing
