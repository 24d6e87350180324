// Choosing a proxy from the environment, reading its URL, no_proxy, and the
// CONNECT exchange against a scripted stream.

#include "https/proxy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "scripted_stream.h"

namespace fathomly::https {
namespace {

using testing::ScriptedStream;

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

// ---- the environment ----

constexpr const char* kProxyVariables[] = {"http_proxy",  "HTTP_PROXY", "https_proxy",
                                           "HTTPS_PROXY", "no_proxy",   "NO_PROXY"};

// Clears the six variables for each test and puts back what was there.
class ProxyEnvironment : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : kProxyVariables) {
      const char* value = std::getenv(name);
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
      unsetenv(name);
    }
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name, value->c_str(), 1);
      } else {
        unsetenv(name);
      }
    }
  }

 private:
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

struct EnvironmentCase {
  const char* name;
  std::vector<std::pair<const char*, const char*>> variables;
  URL target;
  std::string proxy_host;  // "" for a direct call
};
void PrintTo(const EnvironmentCase& c, std::ostream* os) { *os << c.name; }

class ProxyEnvironmentChoice : public ProxyEnvironment,
                               public ::testing::WithParamInterface<EnvironmentCase> {};

TEST_P(ProxyEnvironmentChoice, PicksTheVariableThatWins) {
  for (const auto& [name, value] : GetParam().variables) setenv(name, value, 1);
  EXPECT_EQ(ChosenHost(ProxySettings::FromEnvironment(), GetParam().target), GetParam().proxy_host);
}

const URL kHttps = Target("https", "api.example.com", 443);
const URL kHttp = Target("http", "api.example.com", 80);

INSTANTIATE_TEST_SUITE_P(
    Cases, ProxyEnvironmentChoice,
    ::testing::Values(
        EnvironmentCase{"NothingSet", {}, kHttps, ""},
        EnvironmentCase{"LowerHttpsWins",
                        {{"https_proxy", "lower"}, {"HTTPS_PROXY", "upper"}},
                        kHttps,
                        "lower"},
        EnvironmentCase{"UpperHttpsAlone", {{"HTTPS_PROXY", "upper"}}, kHttps, "upper"},
        EnvironmentCase{"EmptyLowerHttpsGivesWay",
                        {{"https_proxy", ""}, {"HTTPS_PROXY", "upper"}},
                        kHttps,
                        "upper"},
        EnvironmentCase{
            "LowerHttpWins", {{"http_proxy", "lower"}, {"HTTP_PROXY", "upper"}}, kHttp, "lower"},
        EnvironmentCase{"UpperHttpAlone", {{"HTTP_PROXY", "upper"}}, kHttp, "upper"},
        EnvironmentCase{"EmptyLowerHttpGivesWay",
                        {{"http_proxy", ""}, {"HTTP_PROXY", "upper"}},
                        kHttp,
                        "upper"},
        EnvironmentCase{
            "HttpVariableNotForHttps", {{"http_proxy", "p"}, {"HTTP_PROXY", "p"}}, kHttps, ""},
        EnvironmentCase{
            "HttpsVariableNotForHttp", {{"https_proxy", "p"}, {"HTTPS_PROXY", "p"}}, kHttp, ""},
        EnvironmentCase{
            "LowerNoProxyWins",
            {{"https_proxy", "p"}, {"no_proxy", "example.com"}, {"NO_PROXY", "other.org"}},
            kHttps,
            ""},
        EnvironmentCase{
            "LowerNoProxyWinsOverMatchingUpper",
            {{"https_proxy", "p"}, {"no_proxy", "other.org"}, {"NO_PROXY", "example.com"}},
            kHttps,
            "p"},
        EnvironmentCase{
            "UpperNoProxyAlone", {{"https_proxy", "p"}, {"NO_PROXY", "example.com"}}, kHttps, ""},
        EnvironmentCase{"EmptyLowerNoProxyGivesWay",
                        {{"https_proxy", "p"}, {"no_proxy", ""}, {"NO_PROXY", "example.com"}},
                        kHttps,
                        ""}),
    [](const auto& info) { return info.param.name; });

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
    ::testing::Values(SchemeCase{"HttpsTarget", "plain", "secure", kHttps, "secure"},
                      SchemeCase{"HttpTarget", "plain", "secure", kHttp, "plain"},
                      SchemeCase{"HttpsWithOnlyHttpSet", "plain", "", kHttps, ""},
                      SchemeCase{"HttpWithOnlyHttpsSet", "", "secure", kHttp, ""},
                      SchemeCase{"OnlySpaces", "", "  ", kHttps, ""},
                      SchemeCase{"NoneSet", "", "", kHttps, ""}),
    [](const auto& info) { return info.param.name; });

TEST(ProxySettings, DefaultIsDirect) {
  EXPECT_EQ(ChosenHost(ProxySettings(), kHttps), "");
  EXPECT_EQ(ChosenHost(ProxySettings(), kHttp), "");
}

// no_proxy is read first: a host it names is reached directly even when the
// proxy setting could not be used.
TEST(ProxySettings, NoProxyMatchGoesDirectWithoutReadingTheProxy) {
  const ProxySettings settings("", "socks5://proxy:1080", "example.com");
  EXPECT_EQ(ChosenHost(settings, kHttps), "");
  EXPECT_FALSE(ProxySettings("", "socks5://proxy:1080", "other.org").For(kHttps).ok());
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
  const Result<std::optional<Proxy>> proxy = ProxySettings("", c.setting, "").For(kHttps);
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
  const Result<std::optional<Proxy>> proxy = ProxySettings("", GetParam().setting, "").For(kHttps);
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
    const Result<std::optional<Proxy>> proxy = ProxySettings("", setting, "").For(kHttps);
    ASSERT_FALSE(proxy.ok());
    EXPECT_EQ(proxy.error().message.find("s3"), std::string::npos) << proxy.error().message;
    EXPECT_NE(proxy.error().message.find(":xxxxx@"), std::string::npos) << proxy.error().message;
  }
}

// ---- CONNECT ----

const Deadline kLater = Clock::now() + std::chrono::hours(1);
const URL kAPI = Target("https", "api.nextdns.io", 443);

struct RequestCase {
  const char* name;
  std::string authorization;
  URL target;
  std::string request;
};
void PrintTo(const RequestCase& c, std::ostream* os) { *os << c.name; }

class ConnectRequest : public ::testing::TestWithParam<RequestCase> {};

TEST_P(ConnectRequest, NamesTheTargetAndSendsAuthorizationOnlyWhenSet) {
  ScriptedStream stream({"HTTP/1.1 200 OK\r\n\r\n"});
  const Proxy proxy{"proxy", 3128, GetParam().authorization};
  const Status opened = OpenTunnel(stream, proxy, GetParam().target, kLater);
  ASSERT_TRUE(opened.ok()) << opened.error().message;
  EXPECT_EQ(stream.written, GetParam().request);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConnectRequest,
    ::testing::Values(
        RequestCase{"NoAuthorization", "", kAPI,
                    "CONNECT api.nextdns.io:443 HTTP/1.1\r\nHost: api.nextdns.io:443\r\n\r\n"},
        RequestCase{"Authorization", "Basic dXNlcjpwYXNz", kAPI,
                    "CONNECT api.nextdns.io:443 HTTP/1.1\r\nHost: api.nextdns.io:443\r\n"
                    "Proxy-Authorization: Basic dXNlcjpwYXNz\r\n\r\n"},
        RequestCase{"OtherPort", "", Target("https", "h.example", 8443),
                    "CONNECT h.example:8443 HTTP/1.1\r\nHost: h.example:8443\r\n\r\n"},
        RequestCase{"IPv6Target", "", Target("https", "::1", 8443),
                    "CONNECT [::1]:8443 HTTP/1.1\r\nHost: [::1]:8443\r\n\r\n"}),
    [](const auto& info) { return info.param.name; });

struct AnswerCase {
  const char* name;
  std::vector<std::string> incoming;
  std::optional<Error> at_end;
  std::string message;  // "" when the tunnel opens
  std::string unread;   // what must be left for the TLS handshake
};
void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

class ConnectAnswer : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(ConnectAnswer, OpensOnlyOn2xxAndReadsNoFurtherThanTheHeader) {
  const AnswerCase& c = GetParam();
  ScriptedStream stream(c.incoming, c.at_end);
  const Status opened = OpenTunnel(stream, Proxy{"proxy", 3128, ""}, kAPI, kLater);
  EXPECT_EQ(opened.ok() ? "" : opened.error().message, c.message);
  EXPECT_EQ(stream.Unread(), c.unread);
}

// The first bytes of a TLS ClientHello record, with a NUL among them.
const std::string kHello("\x16\x03\x01\x02\x00", 5);

INSTANTIATE_TEST_SUITE_P(
    Cases, ConnectAnswer,
    ::testing::Values(
        AnswerCase{"OkWithHandshakeBytesBehind",
                   {"HTTP/1.1 200 Connection established\r\n\r\n" + kHello},
                   std::nullopt,
                   "",
                   kHello},
        AnswerCase{"OkWithHeaders",
                   {"HTTP/1.1 200 OK\r\nProxy-Agent: squid\r\nVia: 1.1 p\r\n\r\n" + kHello},
                   std::nullopt,
                   "",
                   kHello},
        AnswerCase{"OkSplitAcrossReads",
                   {"HTTP/1.1 20", "0 OK\r\n", "\r", "\n" + kHello, "more"},
                   std::nullopt,
                   "",
                   kHello + "more"},
        AnswerCase{"OkWithoutReason", {"HTTP/1.1 200\r\n\r\n"}, std::nullopt, "", ""},
        AnswerCase{"Http10", {"HTTP/1.0 200 OK\r\n\r\n"}, std::nullopt, "", ""},
        AnswerCase{"Other2xx", {"HTTP/1.1 204 No Content\r\n\r\nx"}, std::nullopt, "", "x"},
        AnswerCase{
            "BareLineFeeds", {"HTTP/1.1 200 OK\nVia: p\n\n" + kHello}, std::nullopt, "", kHello},
        AnswerCase{"NeedsAuthentication",
                   {"HTTP/1.1 407 Proxy Authentication Required\r\n"
                    "Proxy-Authenticate: Basic realm=\"p\"\r\n\r\n<html>"},
                   std::nullopt,
                   "proxy CONNECT to api.nextdns.io:443: 407 Proxy Authentication Required",
                   "<html>"},
        AnswerCase{"Forbidden",
                   {"HTTP/1.1 403 Forbidden\r\n\r\n"},
                   std::nullopt,
                   "proxy CONNECT to api.nextdns.io:443: 403 Forbidden",
                   ""},
        AnswerCase{"ErrorWithoutReason",
                   {"HTTP/1.1 502\r\n\r\n"},
                   std::nullopt,
                   "proxy CONNECT to api.nextdns.io:443: 502",
                   ""},
        AnswerCase{"Informational",
                   {"HTTP/1.1 100 Continue\r\n\r\n"},
                   std::nullopt,
                   "proxy CONNECT to api.nextdns.io:443: 100 Continue",
                   ""},
        AnswerCase{"Redirect",
                   {"HTTP/1.1 301 Moved Permanently\r\n\r\n"},
                   std::nullopt,
                   "proxy CONNECT to api.nextdns.io:443: 301 Moved Permanently",
                   ""},
        AnswerCase{"ClosedAtOnce",
                   {},
                   std::nullopt,
                   "proxy CONNECT to api.nextdns.io:443: the proxy closed the connection before "
                   "the end of its answer",
                   ""},
        AnswerCase{"ClosedInsideTheHeader",
                   {"HTTP/1.1 200 OK\r\n"},
                   std::nullopt,
                   "proxy CONNECT to api.nextdns.io:443: the proxy closed the connection before "
                   "the end of its answer",
                   ""},
        AnswerCase{"ReadFails",
                   {"HTTP/1.1 200 OK\r\n\r"},
                   Error{"read: timed out after 10s"},
                   "proxy CONNECT to api.nextdns.io:443: read: timed out after 10s",
                   ""},
        AnswerCase{"NotHttp",
                   {"SSH-2.0-OpenSSH_9.2\r\n\r\n"},
                   std::nullopt,
                   "proxy CONNECT to api.nextdns.io:443: bad status line \"SSH-2.0-OpenSSH_9.2\"",
                   ""},
        AnswerCase{"ShortStatus",
                   {"HTTP/1.1 20 OK\r\n\r\n"},
                   std::nullopt,
                   "proxy CONNECT to api.nextdns.io:443: bad status line \"HTTP/1.1 20 OK\"",
                   ""},
        AnswerCase{"LongStatus",
                   {"HTTP/1.1 2000 OK\r\n\r\n"},
                   std::nullopt,
                   "proxy CONNECT to api.nextdns.io:443: bad status line \"HTTP/1.1 2000 OK\"",
                   ""},
        AnswerCase{"WordStatus",
                   {"HTTP/1.1 2a0 OK\r\n\r\n"},
                   std::nullopt,
                   "proxy CONNECT to api.nextdns.io:443: bad status line \"HTTP/1.1 2a0 OK\"",
                   ""}),
    [](const auto& info) { return info.param.name; });

// An answer header of `size` bytes: a 200 status line, one long header and
// the empty line.
std::string AnswerHeaderOfSize(std::size_t size) {
  const std::string start = "HTTP/1.1 200 OK\r\nX-Fill: ";
  const std::string end = "\r\n\r\n";
  return start + std::string(size - start.size() - end.size(), 'a') + end;
}

TEST(ConnectAnswerLimit, HeaderOfExactly16KiBOpens) {
  ScriptedStream stream({AnswerHeaderOfSize(16 * 1024) + kHello});
  const Status opened = OpenTunnel(stream, Proxy{"proxy", 3128, ""}, kAPI, kLater);
  EXPECT_TRUE(opened.ok()) << opened.error().message;
  EXPECT_EQ(stream.Unread(), kHello);
}

TEST(ConnectAnswerLimit, LongerHeaderFailsWithoutReadingPastTheLimit) {
  const std::string answer = AnswerHeaderOfSize(16 * 1024 + 1);
  ScriptedStream stream({answer});
  const Status opened = OpenTunnel(stream, Proxy{"proxy", 3128, ""}, kAPI, kLater);
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().message,
            "proxy CONNECT to api.nextdns.io:443: the answer's header is over 16384 bytes");
  EXPECT_EQ(stream.Unread(), answer.substr(16 * 1024));
}

// A proxy that never sends an empty line is cut off at the limit rather
// than read until it closes.
TEST(ConnectAnswerLimit, EndlessHeaderStopsAtTheLimit) {
  ScriptedStream stream({"HTTP/1.1 200 OK\r\n" + std::string(64 * 1024, 'a')});
  const Status opened = OpenTunnel(stream, Proxy{"proxy", 3128, ""}, kAPI, kLater);
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(stream.Unread().size(), 17u + 64 * 1024 - 16 * 1024);
}

TEST(ConnectWrite, FailureIsWrappedAndNothingIsRead) {
  ScriptedStream stream({"HTTP/1.1 200 OK\r\n\r\n"});
  stream.write_error = Error{"write: connection reset by peer"};
  const Status opened = OpenTunnel(stream, Proxy{"proxy", 3128, ""}, kAPI, kLater);
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().message,
            "proxy CONNECT to api.nextdns.io:443: write: connection reset by peer");
  EXPECT_EQ(stream.reads, 0);
}

}  // namespace
}  // namespace fathomly::https
