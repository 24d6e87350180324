/*
 * Renders landing pages from small configurations and checks the resulting HTML, then calls the
 * handler with requests to see which paths get the page. The page tests start from ServerConfig,
 * change the fields they are about, and pass the result through Render; ExpectInOrder then checks
 * that the expected fragments follow one another. The parameterized test at the end builds a
 * request from each table row and compares status, headers and body.
 */
#include "server/landing_page.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace fathomly::server {
namespace {

LandingPageConfig ServerConfig() {
  return LandingPageConfig{
      .css = "",
      .name = "fathomly",
      .description = "What it serves.",
      .links = {{.address = "/metrics", .text = "Metrics"},
                {.address = "/healthz", .text = "Health Check"}},
      .version = "1.2.3",
  };
}

// Uses EXPECT because gtest's ASSERT macros need a function returning void. After a failed build
// it returns an empty page instead of reading a handler that isn't there, so the caller's own
// checks run on and fail too.
std::string Render(const LandingPageConfig& config) {
  auto handler = NewLandingPage(config);
  EXPECT_TRUE(handler.ok()) << handler.error().message;
  return handler.ok() ? handler->landing_page() : "";
}

// Fails unless every part is found, each after the one before it.
void ExpectInOrder(const std::string& page, const std::vector<std::string>& parts) {
  // Each search starts just past the previous match, so a part listed twice has to occur twice in
  // the page.
  std::size_t from = 0;
  for (const std::string& part : parts) {
    const std::size_t at = page.find(part, from);
    // Leaves this helper only, not the calling test. Going on would add the part's size to npos
    // and wrap around to a position near the start.
    ASSERT_NE(at, std::string::npos) << "missing, or out of order: " << part;
    from = at + part.size();
  }
}

TEST(LandingPage, HasTheDocumentStructureInOrder) {
  const std::string page = Render(ServerConfig());
  // rfind with position 0 can match only at index 0, so this is a starts-with test. The line break
  // before the doctype is part of the expected page.
  EXPECT_EQ(page.rfind("\n<!DOCTYPE html>", 0), 0u) << page.substr(0, 40);
  ExpectInOrder(page,
                {
                    "<head>",
                    R"(<meta charset="UTF-8">)",
                    R"(<meta name="viewport" content="width=device-width, initial-scale=1.0">)",
                    R"(<link rel="icon" href="/favicon.ico" type="image/x-icon">)",
                    "<title>fathomly</title>",
                    "<style>",
                    BuiltinStyleSheet(),
                    "</style>",
                    "</head>",
                    "<body>",
                    "<h1>fathomly</h1>",
                    R"(<p class="description">What it serves.</p>)",
                    "<ul>",
                    R"(<li><a href="/metrics">Metrics</a></li>)",
                    R"(<li><a href="/healthz">Health Check</a></li>)",
                    "</ul>",
                    R"(<p class="version">Version: 1.2.3</p>)",
                    "</body>",
                    "</html>",
                });
}

// Markup characters in the name, links and version reach the page without HTML escaping, so a
// caller's tags take effect as tags.
TEST(LandingPage, InsertsValuesVerbatim) {
  LandingPageConfig config = ServerConfig();
  config.name = R"(A & B <"exporter">)";
  // The second link's text looks like a template placeholder. It has to come out literally, which
  // would fail if inserted values were scanned for placeholders again.
  config.links = {{.address = "/m?a=1&b=<2>", .text = "<i>M</i> & more"},
                  {.address = "/x", .text = "{{Version}}"}};
  config.version = "1.0.0-rc.1+<build>";
  ExpectInOrder(Render(config), {
                                    R"(<title>A & B <"exporter"></title>)",
                                    R"(<h1>A & B <"exporter"></h1>)",
                                    R"(<a href="/m?a=1&b=<2>"><i>M</i> & more</a>)",
                                    R"(<a href="/x">{{Version}}</a>)",
                                    "Version: 1.0.0-rc.1+<build>",
                                });
}

TEST(LandingPage, EmptyLinksGiveAnEmptyListAndACompletePage) {
  LandingPageConfig config = ServerConfig();
  config.links.clear();
  const std::string page = Render(config);
  EXPECT_EQ(page.find("<li>"), std::string::npos);
  const std::size_t open = page.find("<ul>");
  const std::size_t close = page.find("</ul>");
  ASSERT_NE(open, std::string::npos);
  ASSERT_NE(close, std::string::npos);
  // Skips the 4 characters of "<ul>" and takes the text up to the closing tag. Finding no
  // character other than blanks, tabs and line breaks means the list is empty; "<ul>\n  </ul>"
  // would pass.
  EXPECT_EQ(page.substr(open + 4, close - open - 4).find_first_not_of(" \t\n"), std::string::npos);
  ExpectInOrder(page, {"<h1>fathomly</h1>", "</ul>", "Version: 1.2.3", "</html>"});
}

TEST(LandingPage, WithoutADescriptionHasNoDescriptionParagraph) {
  LandingPageConfig config = ServerConfig();
  config.description.clear();
  const std::string page = Render(config);
  // Searches the whole page, style sheet included, so a CSS rule that mentions the word would fail
  // this too.
  EXPECT_EQ(page.find("description"), std::string::npos);
  ExpectInOrder(page, {"<h1>fathomly</h1>", "<ul>", "Version: 1.2.3", "</html>"});
}

TEST(LandingPage, GivenStyleSheetReplacesTheBuiltInOne) {
  LandingPageConfig config = ServerConfig();
  config.css = "body { color: red; }";
  const std::string page = Render(config);
  ExpectInOrder(page, {"<style>", "body { color: red; }", "</style>"});
  EXPECT_EQ(page.find(BuiltinStyleSheet()), std::string::npos);
  // The search above misses a built-in sheet that is only partly present; this one still catches a
  // leftover gradient.
  EXPECT_EQ(page.find("linear-gradient"), std::string::npos);
}

struct PageRequest {
  const char* name;
  const char* method;
  const char* path;
  // Given without the question mark. Use "" for no query, never null, because the code reads its
  // first character to decide whether to add the mark.
  const char* query;
  bool page;  // false: the standard 404
};

// Names the case in test listings (otherwise gtest prints the struct's bytes).
void PrintTo(const PageRequest& p, std::ostream* os) {
  *os << p.method << ' ' << p.path << (*p.query ? "?" : "") << p.query;
}

class LandingPageHandlerTest : public ::testing::TestWithParam<PageRequest> {};

// The path alone decides: the method and the query vary between rows without changing the answer
// for the root.
TEST_P(LandingPageHandlerTest, AnswersOnlyTheRoot) {
  const PageRequest& p = GetParam();
  auto handler = NewLandingPage(ServerConfig());
  ASSERT_TRUE(handler.ok());
  http::Request request;
  request.method = p.method;
  request.path = p.path;
  request.raw_query = p.query;
  // Joins path and query again, so "/" with "x=1&y=<2>" gives the target "/?x=1&y=<2>".
  request.target = std::string(p.path) + (*p.query ? std::string("?") + p.query : "");
  http::ResponseWriter w;
  (*handler)(w, request);
  if (p.page) {
    EXPECT_EQ(w.status(), 200);
    EXPECT_EQ(w.header().Get("Content-Type"), "text/html; charset=UTF-8");
    EXPECT_EQ(w.body(), handler->landing_page());
  } else {
    EXPECT_EQ(w.status(), 404);
    EXPECT_EQ(w.header().Get("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(w.header().Get("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(w.body(), "404 page not found\n");
  }
}

// Near misses such as "//" and "/metrics/" expect a 404, so paths are compared without tidying
// slashes. The first field becomes part of the test's name, which gtest requires to be unique and
// made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Paths, LandingPageHandlerTest,
    ::testing::Values(PageRequest{"GetRoot", "GET", "/", "", true},
                      PageRequest{"PostRoot", "POST", "/", "", true},
                      PageRequest{"DeleteRoot", "DELETE", "/", "", true},
                      PageRequest{"RootWithQuery", "GET", "/", "x=1&y=<2>", true},
                      PageRequest{"IndexHtml", "GET", "/index.html", "", false},
                      PageRequest{"IconWithSlash", "GET", "/favicon.ico/", "", false},
                      PageRequest{"MetricsWithSlash", "GET", "/metrics/", "", false},
                      PageRequest{"BelowRoot", "POST", "/a/b", "q=1", false},
                      PageRequest{"DoubleSlash", "GET", "//", "", false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace fathomly::server
