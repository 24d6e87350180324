// URLs as the API client reads them: what it connects to, what it names as
// Host, and what it refuses.

#include "https/url.h"

#include <gtest/gtest.h>

namespace fathomly::https {
namespace {

struct Parsed {
  const char* name;
  const char* text;
  const char* scheme;
  const char* host;
  std::uint16_t port;
  const char* target;
  const char* authority;
};

class ParseURLValid : public ::testing::TestWithParam<Parsed> {};

TEST_P(ParseURLValid, GivesItsParts) {
  const Parsed& c = GetParam();
  const Result<URL> url = ParseURL(c.text);
  ASSERT_TRUE(url.ok()) << url.error().message;
  EXPECT_EQ(url->scheme, c.scheme);
  EXPECT_EQ(url->host, c.host);
  EXPECT_EQ(url->port, c.port);
  EXPECT_EQ(url->target, c.target);
  EXPECT_EQ(url->Authority(), c.authority);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseURLValid,
    ::testing::Values(
        Parsed{"Report", "https://api.nextdns.io/profiles/p/analytics/status?from=1", "https",
               "api.nextdns.io", 443, "/profiles/p/analytics/status?from=1", "api.nextdns.io"},
        Parsed{"UpperCaseScheme", "HTTP://Example.COM", "http", "Example.COM", 80, "/",
               "Example.COM"},
        Parsed{"AddressAndPort", "http://127.0.0.1:8080/x", "http", "127.0.0.1", 8080, "/x",
               "127.0.0.1:8080"},
        Parsed{"DefaultPortWritten", "https://h:443/a", "https", "h", 443, "/a", "h"},
        Parsed{"IPv6AndPort", "https://[::1]:9443/a?b", "https", "::1", 9443, "/a?b", "[::1]:9443"},
        Parsed{"IPv6", "https://[::1]/", "https", "::1", 443, "/", "[::1]"},
        Parsed{"DotsKeptFragmentDropped", "https://h/a/../b#frag", "https", "h", 443, "/a/../b",
               "h"},
        Parsed{"QueryWithoutPath", "https://h?q=1", "https", "h", 443, "/?q=1", "h"}),
    [](const auto& info) { return std::string(info.param.name); });

struct Refused {
  const char* name;
  const char* text;
  const char* reason;
  const char* shown = nullptr;  // the URL as the message shows it; nullptr: text
};

class ParseURLInvalid : public ::testing::TestWithParam<Refused> {};

TEST_P(ParseURLInvalid, IsRefusedWithItsReason) {
  const Refused& c = GetParam();
  const Result<URL> url = ParseURL(c.text);
  ASSERT_FALSE(url.ok()) << c.text;
  EXPECT_EQ(url.error().message,
            "parse \"" + std::string(c.shown ? c.shown : c.text) + "\": " + c.reason);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseURLInvalid,
    ::testing::Values(
        Refused{"NoScheme", "no url at all", "missing protocol scheme"},
        Refused{"EmptyScheme", "://h/x", "missing protocol scheme"},
        Refused{"Ftp", "ftp://h/x", "unsupported protocol scheme \"ftp\""},
        Refused{"UserInformation", "https://user:secret@h/x",
                "user information in the URL is not supported", "https://user:xxxxx@h/x"},
        // A raw "/" in the password: no part of it is taken for
        // a port or a host, where the message would show it.
        Refused{"PasswordWithSlash", "https://user:se/cr:et@h/x",
                "user information in the URL is not supported", "https://user:xxxxx@h/x"},
        Refused{"PasswordWithQuestionMark", "https://user:se?cret@h/x",
                "user information in the URL is not supported", "https://user:xxxxx@h/x"},
        Refused{"UserWithoutPassword", "https://user@h/x",
                "user information in the URL is not supported"},
        Refused{"EmptyHost", "https:///x", "invalid host \"\""},
        Refused{"PortZero", "https://h:0/x", "invalid port \"0\""},
        Refused{"PortTooLarge", "https://h:65536/x", "invalid port \"65536\""},
        Refused{"PortNotANumber", "https://h:44a/x", "invalid port \"44a\""},
        Refused{"UnclosedBracket", "https://[::1/x", "missing \"]\" in host"},
        Refused{"Space", "https://h/a b", "invalid character in path or query"},
        Refused{"LineBreak", "https://h/a\r\nX: y", "invalid character in path or query"}),
    [](const auto& info) { return std::string(info.param.name); });

struct RedactionCase {
  const char* name;
  const char* text;
  const char* shown;
};

class Redacted : public ::testing::TestWithParam<RedactionCase> {};

TEST_P(Redacted, HidesThePasswordOnly) {
  EXPECT_EQ(RedactedURL(GetParam().text), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Redacted,
    ::testing::Values(
        RedactionCase{"NoUserInformation", "https://h:8443/a?b=c", "https://h:8443/a?b=c"},
        RedactionCase{"Password", "https://user:secret@h/x", "https://user:xxxxx@h/x"},
        RedactionCase{"EmptyPassword", "http://user:@h", "http://user:xxxxx@h"},
        RedactionCase{"UserOnly", "http://user@h:3128", "http://user@h:3128"},
        RedactionCase{"NoScheme", "user:secret@proxy:3128", "user:xxxxx@proxy:3128"},
        RedactionCase{"PasswordWithRawSlashAndAt", "http://u:p/a@ss@h/x", "http://u:xxxxx@h/x"},
        RedactionCase{"PasswordWithColon", "http://u:a:b@h", "http://u:xxxxx@h"},
        RedactionCase{"PercentEncodedPassword", "http://u:p%40ss@h", "http://u:xxxxx@h"},
        RedactionCase{"NotAURL", "no url at all", "no url at all"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace fathomly::https
