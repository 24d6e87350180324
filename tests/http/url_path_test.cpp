/*
 * Pins down how a request path is cleaned, escaped, unescaped and cut out of a request target,
 * with tables that pair an input with its exact output. Parsing a target decodes the path but does
 * not clean it: "/%2e%2e/x" comes out as "/../x", and resolving such dots is left to CleanPath.
 */
#include "http/url_path.h"

#include <gtest/gtest.h>

#include "http/request_target.h"

namespace fathomly::http {
namespace {

// The escape test reuses this pair, and there `clean` holds the escaped form.
struct CleanCase {
  std::string_view path;
  std::string_view clean;
};

// A trailing slash survives, but a final dot segment leaves none: "/a/b/../" gives "/a/" and
// "/a/b/.." gives "/a". A ".." at the root has nothing to remove, so "/../../a" ends as "/a".
TEST(CleanPathTest, CanonicalFormOfRequestPaths) {
  const CleanCase cases[] = {
      {"", "/"},
      {"/", "/"},
      {"abc", "/abc"},
      {"/abc", "/abc"},
      {"/abc/", "/abc/"},
      {"//", "/"},
      {"/a//b///c", "/a/b/c"},
      {"/a/./b", "/a/b"},
      {"/a/.", "/a"},
      {"/a/./", "/a/"},
      {"/a/../b", "/b"},
      {"/a/b/..", "/a"},
      {"/a/b/../", "/a/"},
      {"/..", "/"},
      {"/../../a", "/a"},
      {"/a/../../b/", "/b/"},
      {"/./", "/"},
      {"/...", "/..."},
      {"/..a/b..", "/..a/b.."},
      {"/.hidden/.x", "/.hidden/.x"},
  };
  for (const auto& [path, clean] : cases) {
    EXPECT_EQ(CleanPath(path), clean) << "path \"" << path << "\"";
  }
}

TEST(EscapePathTest, EscapesWhatCannotStandInAPathAndRoundTrips) {
  const CleanCase cases[] = {
      {"/plain/a-b_c.d~e", "/plain/a-b_c.d~e"},
      {"/keep$&+,:;=@", "/keep$&+,:;=@"},
      {"/a b", "/a%20b"},
      {"/q?x#y", "/q%3Fx%23y"},
      {"/quote'\"<>", "/quote%27%22%3C%3E"},
      {"/100%", "/100%25"},
      {"/\xC3\xA9", "/%C3%A9"},
  };
  for (const auto& [path, escaped] : cases) {
    EXPECT_EQ(EscapePath(path), escaped);
    // The way back must restore the exact bytes, which is why "%" itself is escaped: "/100%"
    // travels as "/100%25".
    Result<std::string> back = UnescapePath(escaped);
    ASSERT_TRUE(back.ok()) << escaped;
    EXPECT_EQ(back.value(), path);
  }
}

TEST(UnescapePathTest, RefusesBrokenEscapesAndKeepsPlus) {
  for (const std::string_view broken : {"%", "/a%", "/a%2", "/a%zz", "/a%g1"}) {
    EXPECT_FALSE(UnescapePath(broken).ok()) << broken;
  }
  // A plus stays a plus, unlike in form-encoded data, and hex digits count in either case.
  EXPECT_EQ(UnescapePath("/a+b%2fc").value(), "/a+b/c");
  EXPECT_EQ(UnescapePath("/a%2Fb").value(), "/a/b");
}

TEST(HexEscapeNonAsciiTest, EscapesOnlyHighBytes) {
  EXPECT_EQ(HexEscapeNonAscii("/a b?\xC3\xA9"), "/a b?%C3%A9");
}

struct TargetCase {
  std::string_view method;
  std::string_view target;
  bool ok;
  std::string_view path;
  std::string_view raw_query;
};

// The query starts at the first "?", so "/a?b?c" gives path "/a" and query "b?c", while "#" stays
// in the path. "example.com:443" passes for GET with an empty path, as "mailto:someone" does: both
// have the shape of a scheme and a colon.
TEST(ParseRequestTargetTest, FormsOfTheRequestTarget) {
  const TargetCase cases[] = {
      {"GET", "/", true, "/", ""},
      {"GET", "/a%20b/c?x=1&y", true, "/a b/c", "x=1&y"},
      {"GET", "/a?b?c", true, "/a", "b?c"},
      {"GET", "/a?", true, "/a", ""},
      {"GET", "/%2e%2e/x", true, "/../x", ""},
      {"GET", "//double", true, "//double", ""},
      {"GET", "/frag#ment", true, "/frag#ment", ""},
      {"GET", "http://example.com/metrics?x", true, "/metrics", "x"},
      {"GET", "http://example.com:9876", true, "", ""},
      {"GET", "mailto:someone", true, "", ""},
      {"OPTIONS", "*", true, "*", ""},
      {"CONNECT", "example.com:443", true, "", ""},
      {"GET", "relative/path", false, "", ""},
      {"GET", "example.com:443", true, "", ""},
      {"GET", "/bad%zz", false, "", ""},
      {"GET", "/ctl\x01", false, "", ""},
  };
  for (const TargetCase& c : cases) {
    Result<RequestTarget> parsed = ParseRequestTarget(c.method, c.target);
    ASSERT_EQ(parsed.ok(), c.ok) << c.method << " " << c.target;
    if (!c.ok) continue;
    EXPECT_EQ(parsed->path, c.path) << c.target;
    EXPECT_EQ(parsed->raw_query, c.raw_query) << c.target;
  }
}

}  // namespace
}  // namespace fathomly::http
