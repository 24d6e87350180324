// The landing page, the favicon and the rate limiting as the real exporter
// serves them.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/exporter.h"

namespace fathomly::testing {
namespace {

using ::testing::HasSubstr;

HTTPResponse Send(const Exporter& exporter, const std::string& method, const std::string& path) {
  HTTPRequestOptions options;
  options.method = method;
  return HTTPGet(exporter.URL(path), options);
}

TEST(WebEndToEnd, ServesThePageTheIconAndNotFound) {
  ExporterOptions options;
  // Moving the metrics path shows that the landing page links to the configured path, and that the
  // default /metrics then answers 404 like an unknown path.
  options.extra_yaml = "metricsPath: /stats\n";
  Exporter exporter(options);
  ASSERT_TRUE(exporter.WaitUntilServing()) << exporter.process().Stderr();

  const HTTPResponse page = Send(exporter, "GET", "/");
  ASSERT_EQ(page.status, 200);
  EXPECT_EQ(page.Header("content-type"), "text/html; charset=UTF-8");
  EXPECT_THAT(page.body, HasSubstr("<title>fathomly</title>"));
  EXPECT_THAT(page.body, HasSubstr(R"(<a href="/stats">Metrics</a>)"));
  EXPECT_THAT(page.body, HasSubstr(R"(<a href="/probe?target=abc123">Probe</a>)"));
  EXPECT_THAT(page.body, HasSubstr(R"(<a href="/healthz">Health Check</a>)"));
  EXPECT_THAT(
      page.body,
      HasSubstr(R"(<a href="https://github.com/fathomly/fathomly#readme">Documentation</a>)"));
  EXPECT_THAT(page.body, HasSubstr(R"(<p class="description">Prometheus metrics of one NextDNS)"));
  // The version macro is joined to its neighbours at compile time, so it has to expand to a string
  // literal.
  EXPECT_THAT(page.body, HasSubstr("<p class=\"version\">Version: " FATHOMLY_VERSION "</p>"));

  struct Case {
    const char* method;
    const char* path;
    long status;
    std::string content_type;
    std::string body;  // "" with a HEAD request
  };
  // Routes match on the exact path: the query and the method make no difference, but a trailing
  // slash does. The POST row expects the very body that the GET above returned.
  const std::vector<Case> cases = {
      {"POST", "/?x=1&y=2", 200, "text/html; charset=UTF-8", page.body},
      {"HEAD", "/", 200, "text/html; charset=UTF-8", ""},
      {"GET", "/favicon.ico", 200, "image/x-icon", ""},
      {"DELETE", "/favicon.ico?v=1", 200, "image/x-icon", ""},
      {"GET", "/index.html", 404, "text/plain; charset=utf-8", "404 page not found\n"},
      {"GET", "/favicon.ico/", 404, "text/plain; charset=utf-8", "404 page not found\n"},
      {"GET", "/metrics", 404, "text/plain; charset=utf-8", "404 page not found\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    const HTTPResponse response = Send(exporter, c.method, c.path);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.Header("content-type"), c.content_type);
    // The icon rows leave body empty because it is not compared; the size and the first bytes
    // stand in for the whole icon.
    if (c.content_type == "image/x-icon") {
      EXPECT_EQ(response.body.size(), 4286u);
      // The length is passed explicitly because the bytes start with a NUL, at which a plain C
      // string would end, leaving nothing to compare.
      EXPECT_EQ(response.body.substr(0, 4), std::string("\0\0\1\0", 4));
    } else {
      EXPECT_EQ(response.body, c.body);
    }
  }
  // HEAD sends no body but still announces the length that GET would send.
  EXPECT_EQ(Send(exporter, "HEAD", "/").Header("content-length"), std::to_string(page.body.size()));
}

TEST(WebEndToEnd, TheProbeLinkNamesAProfileThatMayBeProbed) {
  struct LinkCase {
    const char* what;
    std::string nextdns_settings;  // appended to the "nextdns" section
    std::string link;
  };
  // The configured profile wins wherever it stands in the list: abc123 is second in the second
  // case and is still linked. Only when the list lacks it does the first entry, xyz789, take its
  // place. An empty list permits no profile, which differs from the first case, where no list is
  // given.
  const LinkCase cases[] = {
      {"the configured profile", "", R"(<a href="/probe?target=abc123">Probe</a>)"},
      {"the configured profile, listed", "  profiles: [xyz789, abc123]\n",
       R"(<a href="/probe?target=abc123">Probe</a>)"},
      {"the first listed when the configured one is not", "  profiles: [xyz789, def456]\n",
       R"(<a href="/probe?target=xyz789">Probe</a>)"},
      {"a placeholder when the configured ID is not one a probe takes",
       "  profile_id: my-profile\n", R"(<a href="/probe?target=PROFILE_ID">Probe</a>)"},
      {"a placeholder when none may be probed", "  profiles: []\n",
       R"(<a href="/probe?target=PROFILE_ID">Probe</a>)"},
  };
  for (const LinkCase& c : cases) {
    SCOPED_TRACE(c.what);
    ExporterOptions options;
    // The settings are indented by two spaces so that they continue that section; without the
    // indent they would become top-level keys.
    options.extra_yaml = c.nextdns_settings;  // the generated file ends in its "nextdns" section
    // Each case starts its own exporter, since the settings are passed in when it is constructed.
    Exporter exporter(options);
    ASSERT_TRUE(exporter.WaitUntilServing()) << exporter.process().Stderr();
    EXPECT_THAT(Send(exporter, "GET", "/").body, HasSubstr(c.link));
  }
}

// WaitUntilServing takes one token with its first answered /healthz.
constexpr int kTokensTakenByStartUp = 1;

TEST(WebEndToEnd, RateLimitRefusesEveryPathOnceTheBucketIsEmpty) {
  constexpr int kSize = 4;
  ExporterOptions options;
  // With an interval of an hour no token comes back during the test, so the count of requests
  // alone decides when refusals begin.
  options.args = {"--use_ratelimit", "--rate_limit_size=" + std::to_string(kSize),
                  "--rate_limit_interval=1h"};
  Exporter exporter(options);
  ASSERT_TRUE(exporter.WaitUntilServing()) << exporter.process().Stderr();

  // The remaining tokens go to any path, a 404 included.
  const std::vector<std::pair<std::string, long>> passing = {
      {"/", 200}, {"/favicon.ico", 200}, {"/no/such/page", 404}};
  // Start-up takes one of the 4 tokens, which leaves 3 for the 3 paths above. If the numbers
  // drifted apart, either a listed path would be refused or the first request of the loop below
  // would still pass.
  ASSERT_EQ(passing.size(), static_cast<std::size_t>(kSize - kTokensTakenByStartUp));
  for (const auto& [path, status] : passing) {
    EXPECT_EQ(Send(exporter, "GET", path).status, status) << path;
  }
  // Paths that would otherwise answer 200 or 404 get the same 429, so the limit applies before the
  // route is chosen.
  for (const char* path : {"/healthz", "/metrics", "/", "/favicon.ico", "/no/such/page"}) {
    SCOPED_TRACE(path);
    const HTTPResponse refused = Send(exporter, "GET", path);
    EXPECT_EQ(refused.status, 429);
    EXPECT_EQ(refused.Header("content-type"), "text/html");
    EXPECT_EQ(refused.body, "rate limit exceeded");
  }
}

TEST(WebEndToEnd, NoRequestIsRefusedWhenTheLimitIsOffOrUnlimited) {
  // The first command line sets a size of 0 but leaves the limiter off, so the size has no effect.
  // The second turns it on with both values zero, which means unlimited.
  const std::vector<std::vector<std::string>> command_lines = {
      {"--rate_limit_size=0", "--rate_limit_interval=1h"},  // use_ratelimit not given
      {"--use_ratelimit", "--rate_limit_size=0", "--rate_limit_interval=0s"},
  };
  for (const auto& args : command_lines) {
    SCOPED_TRACE(::testing::PrintToString(args));
    ExporterOptions options;
    options.args = args;
    Exporter exporter(options);
    // The health checks made while waiting pass through the same chain, so a limiter that refused
    // everything would already fail here.
    ASSERT_TRUE(exporter.WaitUntilServing()) << exporter.process().Stderr();
    for (int i = 0; i < 50; ++i) {
      ASSERT_EQ(Send(exporter, "GET", "/healthz").status, 200) << "request " << i;
    }
  }
}

}  // namespace
}  // namespace fathomly::testing
