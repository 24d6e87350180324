#include "http/mux.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/request_target.h"

namespace fathomly::http {
namespace {

// A request as the server would build it from a request line.
Request MakeRequest(std::string_view method, std::string_view target) {
  Request request;
  request.method = std::string(method);
  request.target = std::string(target);
  Result<RequestTarget> parsed = ParseRequestTarget(method, target);
  EXPECT_TRUE(parsed.ok()) << target;
  if (parsed) {
    request.path = parsed->path;
    request.raw_query = parsed->raw_query;
  }
  request.header.Add("Host", "elsewhere.example:1234");
  return request;
}

// Every handler answers with its own pattern, so a test sees which one ran.
Mux MuxWith(const std::vector<std::string>& patterns) {
  Mux mux;
  for (const std::string& pattern : patterns) {
    EXPECT_TRUE(mux.Handle(pattern, [pattern](ResponseWriter& w,
                                              const Request&) { w.Write("handled by " + pattern); })
                    .ok())
        << pattern;
  }
  return mux;
}

struct RouteCase {
  std::string_view name;
  std::vector<std::string> routes;
  std::string_view method;
  std::string_view target;
  // Exactly one of these: the pattern that handles it, the redirect target,
  // or neither for a 404.
  std::string_view handled_by;
  std::string_view redirect_to;
};

const std::vector<std::string> kSite = {"/",     "/healthz", "/stats/", "/stats/deep/",
                                        "/both", "/both/"};

class RouteTest : public ::testing::TestWithParam<RouteCase> {};

TEST_P(RouteTest, MatchesLikeTheStandardServeMux) {
  const RouteCase& c = GetParam();
  const Mux mux = MuxWith(c.routes);
  ResponseWriter w;
  mux.ServeHTTP(w, MakeRequest(c.method, c.target));

  if (!c.handled_by.empty()) {
    EXPECT_EQ(w.status(), 200);
    EXPECT_EQ(w.body(), "handled by " + std::string(c.handled_by));
  } else if (!c.redirect_to.empty()) {
    EXPECT_EQ(w.status(), 301);
    EXPECT_EQ(w.header().Get("Location"), c.redirect_to);
  } else {
    EXPECT_EQ(w.status(), 404);
    EXPECT_EQ(w.body(), "404 page not found\n");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RouteTest,
    ::testing::Values(
        // Exact routes and the catch-all.
        RouteCase{"ExactRoute", kSite, "GET", "/healthz", "/healthz", ""},
        RouteCase{"ExactRouteWithQuery", kSite, "GET", "/healthz?verbose=1", "/healthz", ""},
        RouteCase{"ExactRouteWithSlashGoesToCatchAll", kSite, "GET", "/healthz/", "/", ""},
        RouteCase{"Root", kSite, "GET", "/", "/", ""},
        RouteCase{"UnknownPathGoesToCatchAll", kSite, "GET", "/nothing/here", "/", ""},
        RouteCase{"CaseMatters", kSite, "GET", "/HEALTHZ", "/", ""},
        // Every method reaches the route.
        RouteCase{"PostReachesRoute", kSite, "POST", "/healthz", "/healthz", ""},
        RouteCase{"DeleteReachesSubtree", kSite, "DELETE", "/stats/x", "/stats/", ""},
        RouteCase{"UnknownMethodReachesRoute", kSite, "BREW", "/healthz", "/healthz", ""},
        // Subtrees: everything below, the longest pattern first.
        RouteCase{"SubtreeItself", kSite, "GET", "/stats/", "/stats/", ""},
        RouteCase{"BelowSubtree", kSite, "GET", "/stats/a/b", "/stats/", ""},
        RouteCase{"DeeperSubtree", kSite, "GET", "/stats/deep/", "/stats/deep/", ""},
        RouteCase{"BelowDeeperSubtree", kSite, "GET", "/stats/deep/er", "/stats/deep/", ""},
        RouteCase{"SiblingOfDeeperSubtree", kSite, "GET", "/stats/deeper", "/stats/", ""},
        // A subtree's path without its slash is redirected, unless an exact
        // route claims it.
        RouteCase{"SubtreeWithoutSlashRedirects", kSite, "GET", "/stats", "", "/stats/"},
        RouteCase{"SubtreeRedirectKeepsQuery", kSite, "GET", "/stats?x=1&y=2", "",
                  "/stats/?x=1&y=2"},
        RouteCase{"DeeperSubtreeWithoutSlashRedirects", kSite, "POST", "/stats/deep", "",
                  "/stats/deep/"},
        RouteCase{"ExactRouteBesideSubtree", kSite, "GET", "/both", "/both", ""},
        RouteCase{"SubtreeBesideExactRoute", kSite, "GET", "/both/", "/both/", ""},
        // Unclean paths go to their clean form, query kept.
        RouteCase{"DoubleSlash", kSite, "GET", "//healthz", "", "/healthz"},
        RouteCase{"DotSegment", kSite, "GET", "/./healthz", "", "/healthz"},
        RouteCase{"TrailingDot", kSite, "GET", "/healthz/.", "", "/healthz"},
        RouteCase{"DotDotWithQuery", kSite, "GET", "/a/../healthz?q=1", "", "/healthz?q=1"},
        RouteCase{"EncodedDotDot", kSite, "GET", "/%2E%2E/healthz", "", "/healthz"},
        RouteCase{"DotDotAboveRoot", kSite, "GET", "/..", "", "/"},
        RouteCase{"DoubleSlashInSubtree", kSite, "GET", "/stats//x", "", "/stats/x"},
        RouteCase{"DotSegmentInSubtree", kSite, "GET", "/stats/./x/", "", "/stats/x/"},
        RouteCase{"SpaceIsEscaped", kSite, "GET", "//a b", "", "/a%20b"},
        // Cleaning to a subtree's path without its slash lands on the subtree.
        RouteCase{"CleaningLandsOnSubtree", kSite, "GET", "/x/../stats", "", "/stats/"},
        // The absolute form names the same path; the host plays no part.
        RouteCase{"AbsoluteForm", kSite, "GET", "http://other.example/healthz", "/healthz", ""},
        // Without a catch-all, unmatched paths are not found.
        RouteCase{"NoCatchAllExactRoute", {"/metrics"}, "GET", "/metrics", "/metrics", ""},
        RouteCase{"NoCatchAllSlashNotFound", {"/metrics"}, "GET", "/metrics/", "", ""},
        RouteCase{"NoCatchAllRootNotFound", {"/metrics"}, "GET", "/", "", ""},
        RouteCase{"NoCatchAllLongerPathNotFound", {"/metrics"}, "GET", "/metricsx", "", ""},
        RouteCase{"NoCatchAllSubtreeRedirects", {"/stats/"}, "GET", "/stats", "", "/stats/"},
        RouteCase{"NoCatchAllBelowSubtree", {"/stats/"}, "GET", "/stats/anything", "/stats/", ""},
        RouteCase{"NoCatchAllShorterPathNotFound", {"/stats/"}, "GET", "/stat", "", ""},
        // A CONNECT names an authority: no path, nothing matches, no cleaning.
        RouteCase{"Connect", kSite, "CONNECT", "example.com:443", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MuxTest, RefusesBadRegistrations) {
  Mux mux;
  const Handler handler = [](ResponseWriter&, const Request&) {};
  ASSERT_TRUE(mux.Handle("/x", handler).ok());

  struct Refusal {
    std::string path;
    Handler handler;
  };
  const Refusal refusals[] = {
      {"", handler}, {"x", handler}, {"healthz/", handler}, {"/x", handler}, {"/y", Handler()},
  };
  for (const Refusal& refusal : refusals) {
    const Status status = mux.Handle(refusal.path, refusal.handler);
    EXPECT_FALSE(status.ok()) << "\"" << refusal.path << "\"";
    if (!status.ok()) {
      EXPECT_FALSE(status.error().message.empty());
    }
  }
  EXPECT_EQ(mux.Handle("/x", handler).error().message, "http: multiple registrations for /x");
  // A refused registration leaves the table as it was.
  EXPECT_TRUE(mux.Handle("/x/", handler).ok());
  EXPECT_TRUE(mux.Handle("/y", handler).ok());
}

struct RedirectAnswerCase {
  std::string_view method;
  std::string_view target;
  std::string_view location;
  std::string_view content_type;
  std::string_view body;
};

TEST(MuxTest, RedirectAnswersAsBrowsersExpect) {
  const Mux mux = MuxWith({"/stats/"});
  const RedirectAnswerCase cases[] = {
      {"GET", "/stats", "/stats/", "text/html; charset=utf-8",
       "<a href=\"/stats/\">Moved Permanently</a>.\n\n"},
      {"HEAD", "/stats", "/stats/", "text/html; charset=utf-8", ""},
      {"POST", "/stats", "/stats/", "", ""},
      {"GET", "/stats?a=1&b='2'", "/stats/?a=1&b='2'", "text/html; charset=utf-8",
       "<a href=\"/stats/?a=1&amp;b=&#39;2&#39;\">Moved Permanently</a>.\n\n"},
      {"GET", "//stats/\xC3\xA9?q=\xC3\xA9", "/stats/%C3%A9?q=%C3%A9", "text/html; charset=utf-8",
       "<a href=\"/stats/%C3%A9?q=\xC3\xA9\">Moved Permanently</a>.\n\n"},
  };
  for (const RedirectAnswerCase& c : cases) {
    ResponseWriter w;
    mux.ServeHTTP(w, MakeRequest(c.method, c.target));
    EXPECT_EQ(w.status(), 301) << c.method << " " << c.target;
    EXPECT_EQ(w.header().Get("Location"), c.location) << c.target;
    EXPECT_EQ(w.header().Get("Content-Type"), c.content_type) << c.method << " " << c.target;
    EXPECT_EQ(w.body(), c.body) << c.method << " " << c.target;
  }
}

TEST(MuxTest, AsteriskTargetIsABadRequestThatClosesTheConnection) {
  const Mux mux = MuxWith({"/"});
  ResponseWriter w;
  mux.ServeHTTP(w, MakeRequest("OPTIONS", "*"));
  EXPECT_EQ(w.status(), 400);
  EXPECT_EQ(w.header().Get("Connection"), "close");
  EXPECT_EQ(w.body(), "");
}

}  // namespace
}  // namespace fathomly::http
