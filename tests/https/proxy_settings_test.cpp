// Choosing a proxy for a call, reading its URL, and no_proxy. Which
// variables give the settings is config::ReadOutboundSettings's test.

#include "https/proxy_settings.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace fathomly::https {
namespace {

URL Target(std::string scheme, std::string host, std::uint16_t port) {
  return URL{std::move(scheme), std::move(host), port, "/"};
}

// The host of the proxy chosen for target, "" when the call goes direct.
std::string ChosenHost(const ProxySettings& settings, const URL& target) {
  const Result<std::optional<Proxy>> proxy = settings.For(target);
  EXPECT_TRUE(proxy.ok()) << proxy.error().message;
  if (!proxy.ok() || !proxy->has_value()) return "";
  return (*proxy)->host;
}

const URL kHTTPS = Target("https", "api.example.com", 443);
const URL kHTTP = Target("http", "api.example.com", 80);

// ---- which setting for which scheme ----

struct SchemeCase {
  const char* name;
  const char* http_proxy;
  const char* https_proxy;
  URL target;
  std::string proxy_host;
};
void PrintTo(const SchemeCase& c, std::ostream* os) { *os << c.name; }

class ProxySchemeChoice : public ::testing::TestWithParam<SchemeCase> {};

TEST_P(ProxySchemeChoice, UsesTheSettingOfTheTargetsScheme) {
  const ProxySettings settings(GetParam().http_proxy, GetParam().https_proxy, "");
  EXPECT_EQ(ChosenHost(settings, GetParam().target), GetParam().proxy_host);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProxySchemeChoice,
    ::testing::Values(SchemeCase{"HttpsTarget", "plain", "secure", kHTTPS, "secure"},
                      SchemeCase{"HttpTarget", "plain", "secure", kHTTP, "plain"},
                      SchemeCase{"HttpsWithOnlyHttpSet", "plain", "", kHTTPS, ""},
                      SchemeCase{"HttpWithOnlyHttpsSet", "", "secure", kHTTP, ""},
                      SchemeCase{"OnlySpaces", "", "  ", kHTTPS, ""},
                      SchemeCase{"NoneSet", "", "", kHTTPS, ""}),
    [](const auto& info) { return info.param.name; });

TEST(ProxySettings, DefaultIsDirect) {
  EXPECT_EQ(ChosenHost(ProxySettings(), kHTTPS), "");
  EXPECT_EQ(ChosenHost(ProxySettings(), kHTTP), "");
}

// no_proxy is read first: a host it names is reached directly even when the
// proxy setting could not be used.
TEST(ProxySettings, NoProxyMatchGoesDirectWithoutReadingTheProxy) {
  const ProxySettings settings("", "socks5://proxy:1080", "example.com");
  EXPECT_EQ(ChosenHost(settings, kHTTPS), "");
  EXPECT_FALSE(ProxySettings("", "socks5://proxy:1080", "other.org").For(kHTTPS).ok());
}

// ---- no_proxy ----

struct NoProxyCase {
  const char* name;
  const char* no_proxy;
  const char* host;
  std::uint16_t port;
  bool direct;
};
void PrintTo(const NoProxyCase& c, std::ostream* os) { *os << c.name; }

class NoProxyMatching : public ::testing::TestWithParam<NoProxyCase> {};

TEST_P(NoProxyMatching, DecidesDirectOrThroughTheProxy) {
  const NoProxyCase& c = GetParam();
  const ProxySettings settings("", "proxy.internal:3128", c.no_proxy);
  EXPECT_EQ(ChosenHost(settings, Target("https", c.host, c.port)),
            c.direct ? "" : "proxy.internal");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NoProxyMatching,
    ::testing::Values(
        NoProxyCase{"Empty", "", "api.example.com", 443, false},
        NoProxyCase{"Exact", "api.example.com", "api.example.com", 443, true},
        NoProxyCase{"Suffix", "example.com", "api.example.com", 443, true},
        NoProxyCase{"SuffixDeep", "example.com", "a.b.example.com", 443, true},
        NoProxyCase{"SuffixItself", "example.com", "example.com", 443, true},
        NoProxyCase{"DotSuffix", ".example.com", "api.example.com", 443, true},
        NoProxyCase{"DotSuffixItself", ".example.com", "example.com", 443, true},
        NoProxyCase{"StarDotSuffix", "*.example.com", "api.example.com", 443, true},
        NoProxyCase{"NotAtLabelBoundary", "ample.com", "example.com", 443, false},
        NoProxyCase{"DotNotAtLabelBoundary", ".ample.com", "api.example.com", 443, false},
        NoProxyCase{"LongerThanHost", "api.example.com", "example.com", 443, false},
        NoProxyCase{"OtherDomain", "example.org", "api.example.com", 443, false},
        NoProxyCase{"EntryCase", "EXAMPLE.Com", "api.example.com", 443, true},
        NoProxyCase{"HostCase", "example.com", "API.Example.COM", 443, true},
        NoProxyCase{"TrailingDotOfHost", "example.com", "api.example.com.", 443, true},
        NoProxyCase{"ListWithSpaces", "other.org , example.com ,x", "api.example.com", 443, true},
        NoProxyCase{"TabsAndEmptyEntries", ",,\texample.com\t,", "api.example.com", 443, true},
        NoProxyCase{"OnlyCommas", " , ,", "api.example.com", 443, false},
        NoProxyCase{"Star", "*", "api.example.com", 443, true},
        NoProxyCase{"StarInList", "other.org, *", "api.example.com", 443, true},
        NoProxyCase{"StarAsPartOfName", "*example.com", "api.example.com", 443, false},
        NoProxyCase{"PortMatches", "example.com:443", "api.example.com", 443, true},
        NoProxyCase{"PortDiffers", "example.com:8443", "api.example.com", 443, false},
        NoProxyCase{"BadPortMatchesNothing", "example.com:https", "api.example.com", 443, false},
        NoProxyCase{"IPv4Exact", "192.168.1.10", "192.168.1.10", 443, true},
        NoProxyCase{"IPv4Other", "192.168.1.10", "192.168.1.11", 443, false},
        NoProxyCase{"IPv4NoSuffixMatch", "168.1.10", "192.168.1.10", 443, false},
        NoProxyCase{"IPv4EntryNotForName", "10.0.0.1", "host.10.0.0.1", 443, false},
        NoProxyCase{"IPv4WithPort", "127.0.0.1:443", "127.0.0.1", 443, true},
        NoProxyCase{"IPv4WithOtherPort", "127.0.0.1:80", "127.0.0.1", 443, false},
        NoProxyCase{"IPv6Bare", "::1", "::1", 443, true},
        NoProxyCase{"IPv6InBrackets", "[::1]", "::1", 443, true},
        NoProxyCase{"IPv6BracketsAndPort", "[::1]:443", "::1", 443, true},
        NoProxyCase{"IPv6BracketsOtherPort", "[::1]:80", "::1", 443, false},
        NoProxyCase{"IPv6OtherSpelling", "0:0::1", "::1", 443, true},
        NoProxyCase{"IPv6UpperCase", "2001:DB8::A", "2001:db8::a", 443, true},
        NoProxyCase{"IPv6Other", "2001:db8::1", "2001:db8::2", 443, false},
        NoProxyCase{"IPv6UnclosedBracket", "[::1", "::1", 443, false}),
    [](const auto& info) { return info.param.name; });

// ---- the proxy's URL ----

struct ProxyURLCase {
  const char* name;
  const char* setting;
  std::string host;
  std::uint16_t port;
  std::string authorization;
};
void PrintTo(const ProxyURLCase& c, std::ostream* os) { *os << c.name; }

class ProxyURLReading : public ::testing::TestWithParam<ProxyURLCase> {};

TEST_P(ProxyURLReading, GivesHostPortAndAuthorization) {
  const ProxyURLCase& c = GetParam();
  const Result<std::optional<Proxy>> proxy = ProxySettings("", c.setting, "").For(kHTTPS);
  ASSERT_TRUE(proxy.ok()) << proxy.error().message;
  ASSERT_TRUE(proxy->has_value());
  EXPECT_EQ((*proxy)->host, c.host);
  EXPECT_EQ((*proxy)->port, c.port);
  EXPECT_EQ((*proxy)->authorization, c.authorization);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProxyURLReading,
    ::testing::Values(
        ProxyURLCase{"HostAndPort", "http://proxy.internal:3128", "proxy.internal", 3128, ""},
        ProxyURLCase{"TrailingSlash", "http://proxy.internal:3128/", "proxy.internal", 3128, ""},
        ProxyURLCase{"NoScheme", "proxy.internal:3128", "proxy.internal", 3128, ""},
        ProxyURLCase{"NoSchemeNoPort", "proxy.internal", "proxy.internal", 1080, ""},
        ProxyURLCase{"DefaultPort", "http://proxy.internal", "proxy.internal", 1080, ""},
        ProxyURLCase{"EmptyPort", "http://proxy.internal:", "proxy.internal", 1080, ""},
        ProxyURLCase{"SchemeCase", "HTTP://Proxy.Internal:8080", "Proxy.Internal", 8080, ""},
        ProxyURLCase{"SurroundingSpaces", "  http://proxy:1  ", "proxy", 1, ""},
        ProxyURLCase{"HighestPort", "http://proxy:65535", "proxy", 65535, ""},
        ProxyURLCase{"IPv4", "http://127.0.0.1:8080", "127.0.0.1", 8080, ""},
        ProxyURLCase{"IPv6", "http://[::1]:3128", "::1", 3128, ""},
        ProxyURLCase{"IPv6DefaultPort", "http://[2001:db8::1]", "2001:db8::1", 1080, ""},
        ProxyURLCase{"UserAndPassword", "http://user:pass@proxy:3128", "proxy", 3128,
                     "Basic dXNlcjpwYXNz"},
        ProxyURLCase{"UserOnly", "http://user@proxy", "proxy", 1080, "Basic dXNlcjo="},
        ProxyURLCase{"PasswordOnly", "http://:secret@proxy", "proxy", 1080, "Basic OnNlY3JldA=="},
        ProxyURLCase{"EmptyUserInformation", "http://@proxy", "proxy", 1080, ""},
        ProxyURLCase{"NoSchemeWithUser", "ab:@proxy:1", "proxy", 1, "Basic YWI6"},
        ProxyURLCase{"PercentDecoded", "http://us%40er:p%3Ass%25@proxy", "proxy", 1080,
                     "Basic dXNAZXI6cDpzcyU="},
        ProxyURLCase{"RawAtInPassword", "http://user:p@ss@proxy", "proxy", 1080,
                     "Basic dXNlcjpwQHNz"},
        ProxyURLCase{"RawSlashAndHashInPassword", "http://user:pa/ss#x@proxy/", "proxy", 1080,
                     "Basic dXNlcjpwYS9zcyN4"},
        ProxyURLCase{"NonAsciiUser", "http://%C3%A9:x@proxy", "proxy", 1080, "Basic w6k6eA=="},
        ProxyURLCase{"OnePaddingByte", "http://a:@proxy", "proxy", 1080, "Basic YTo="},
        ProxyURLCase{"UpperCaseEscape", "http://abcd%3a@proxy", "proxy", 1080, "Basic YWJjZDo6"}),
    [](const auto& info) { return info.param.name; });

struct ProxyErrorCase {
  const char* name;
  const char* setting;
  std::string message;
};
void PrintTo(const ProxyErrorCase& c, std::ostream* os) { *os << c.name; }

class ProxyURLErrors : public ::testing::TestWithParam<ProxyErrorCase> {};

TEST_P(ProxyURLErrors, RefusesTheSetting) {
  const Result<std::optional<Proxy>> proxy = ProxySettings("", GetParam().setting, "").For(kHTTPS);
  ASSERT_FALSE(proxy.ok());
  EXPECT_EQ(proxy.error().message, GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProxyURLErrors,
    ::testing::Values(
        ProxyErrorCase{"Socks", "socks5://x",
                       "proxy \"socks5://x\": only http:// proxies are supported"},
        ProxyErrorCase{"Https", "https://proxy:443",
                       "proxy \"https://proxy:443\": only http:// proxies are supported"},
        ProxyErrorCase{"SocksWithPassword", "socks5h://user:secret@x:1080",
                       "proxy \"socks5h://user:xxxxx@x:1080\": only http:// proxies are supported"},
        ProxyErrorCase{"NoHost", "http://", "proxy \"http://\": no host"},
        ProxyErrorCase{"OnlyPort", "http://:3128", "proxy \"http://:3128\": no host"},
        ProxyErrorCase{"OnlyUser", "http://user:secret@", "proxy \"http://user:xxxxx@\": no host"},
        ProxyErrorCase{"WordPort", "http://proxy:abc",
                       "proxy \"http://proxy:abc\": bad port \"abc\""},
        ProxyErrorCase{"PortZero", "http://proxy:0", "proxy \"http://proxy:0\": bad port \"0\""},
        ProxyErrorCase{"PortTooBig", "http://proxy:65536",
                       "proxy \"http://proxy:65536\": bad port \"65536\""},
        ProxyErrorCase{"SignedPort", "http://proxy:+80",
                       "proxy \"http://proxy:+80\": bad port \"+80\""},
        ProxyErrorCase{"UnbracketedIPv6", "http://::1:3128", "proxy \"http://::1:3128\": no host"},
        ProxyErrorCase{"UnclosedBracket", "http://[::1:3128",
                       "proxy \"http://[::1:3128\": no \"]\" after the IPv6 address"},
        ProxyErrorCase{"TextAfterBracket", "http://[::1]3128",
                       "proxy \"http://[::1]3128\": bad text after the IPv6 address"},
        ProxyErrorCase{"NameInBrackets", "http://[proxy]:1",
                       "proxy \"http://[proxy]:1\": bad IPv6 address \"proxy\""},
        ProxyErrorCase{"IPv4InBrackets", "http://[127.0.0.1]:1",
                       "proxy \"http://[127.0.0.1]:1\": bad IPv6 address \"127.0.0.1\""},
        ProxyErrorCase{"SpaceInHost", "http://pro xy:1",
                       "proxy \"http://pro xy:1\": bad host \"pro xy\""},
        ProxyErrorCase{
            "BadEscape", "http://user:%zz@proxy",
            "proxy \"http://user:xxxxx@proxy\": bad percent escape in the user information"},
        ProxyErrorCase{"ShortEscapeInUser", "http://us%4@proxy",
                       "proxy \"http://us%4@proxy\": bad percent escape in the user information"},
        ProxyErrorCase{
            "EscapeAtEnd", "http://user:pw%@proxy",
            "proxy \"http://user:xxxxx@proxy\": bad percent escape in the user information"},
        ProxyErrorCase{"RawSlashInPassword", "http://user:pa/ss@proxy:x",
                       "proxy \"http://user:xxxxx@proxy:x\": bad port \"x\""}),
    [](const auto& info) { return info.param.name; });

// Whatever is wrong with the setting, its password stays out of the message.
TEST(ProxyURLErrors, NeverShowThePassword) {
  const char* const kSettings[] = {
      "socks5://user:s3cr3t@proxy",    "http://user:s3cr3t@proxy:bad",
      "user:s3cr3t@proxy:bad",         "http://user:s3cr3t@",
      "http://user:s3cr3t%zz@proxy",   "http://user:s3/cr3t@proxy:bad",
      "http://user:s3@cr3t@proxy:bad", "u:s3cr3t://x@proxy:bad",
      "http://user:s3cr3t@[::1",       "ftp://user:s3cr3t#x@proxy",
      "http://user:s3cr3t:more@[x]:1",
  };
  for (const char* setting : kSettings) {
    SCOPED_TRACE(setting);
    const Result<std::optional<Proxy>> proxy = ProxySettings("", setting, "").For(kHTTPS);
    ASSERT_FALSE(proxy.ok());
    EXPECT_EQ(proxy.error().message.find("s3"), std::string::npos) << proxy.error().message;
    EXPECT_NE(proxy.error().message.find(":xxxxx@"), std::string::npos) << proxy.error().message;
  }
}

}  // namespace
}  // namespace fathomly::https
