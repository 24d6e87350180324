// The environment as start-up reads it: the process's own, and the settings
// of outbound calls taken from a table of variables.

#include "config/environment.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "https/proxy_settings.h"

namespace fathomly::config {
namespace {

// ---- the process environment ----

constexpr char kName[] = "FATHOMLY_ENVIRONMENT_TEST_VARIABLE";

class ProcessEnvironmentTest : public ::testing::Test {
 protected:
  void TearDown() override { ::unsetenv(kName); }
};

TEST_F(ProcessEnvironmentTest, ReadsUnsetAsEmptyAndKeepsValuesAsSet) {
  struct Case {
    const char* name;
    std::optional<std::string> value;  // nullopt: unset
  };
  const Case cases[] = {
      {"unset", std::nullopt},
      {"empty", ""},
      {"a value", "http://proxy.invalid:3128"},
      {"spaces kept", "  spaced  "},
  };
  const Environment environment = ProcessEnvironment();
  for (const Case& c : cases) {
    if (c.value) {
      ::setenv(kName, c.value->c_str(), 1);
    } else {
      ::unsetenv(kName);
    }
    EXPECT_EQ(environment(kName), c.value.value_or("")) << c.name;
  }
}

// ---- the outbound settings ----

// An environment of the given variables only.
Environment TableEnvironment(std::map<std::string, std::string> variables) {
  return [variables = std::move(variables)](std::string_view name) {
    const auto found = variables.find(std::string(name));
    return found == variables.end() ? std::string() : found->second;
  };
}

TEST(ReadOutboundSettings, TakesEachSettingFromItsVariable) {
  const OutboundSettings read = ReadOutboundSettings(TableEnvironment({
      {"NEXTDNS_API_BASE_URL", "https://127.0.0.1:8443/"},
      {"CURL_CA_BUNDLE", "/etc/fathomly/ca.pem"},
      {"SSL_CERT_DIR", "/etc/ssl/certs"},
      {"HTTP_PROXY", "http://plain:3128"},
      {"HTTPS_PROXY", "http://secure:3128"},
      {"NO_PROXY", "localhost"},
      {"COLUMNS", "120"},  // the help screen's, read where the command line is
  }));
  const OutboundSettings want{.api_base_url = "https://127.0.0.1:8443/",
                              .ca_file = "/etc/fathomly/ca.pem",
                              .ca_dir = "/etc/ssl/certs",
                              .http_proxy = "http://plain:3128",
                              .https_proxy = "http://secure:3128",
                              .no_proxy = "localhost"};
  EXPECT_EQ(read, want);
  EXPECT_EQ(ReadOutboundSettings(TableEnvironment({})), OutboundSettings{});
}

// Which proxy a call takes once the variables have been read.
https::URL Target(std::string scheme, std::string host, std::uint16_t port) {
  return https::URL{std::move(scheme), std::move(host), port, "/"};
}

// The host of the proxy chosen for target, "" when the call goes direct.
std::string ChosenHost(const OutboundSettings& settings, const https::URL& target) {
  const https::ProxySettings proxies(settings.http_proxy, settings.https_proxy, settings.no_proxy);
  const Result<std::optional<https::Proxy>> proxy = proxies.For(target);
  EXPECT_TRUE(proxy.ok()) << proxy.error().message;
  if (!proxy.ok() || !proxy->has_value()) return "";
  return (*proxy)->host;
}

struct EnvironmentCase {
  const char* name;
  std::map<std::string, std::string> variables;
  https::URL target;
  std::string proxy_host;  // "" for a direct call
};
void PrintTo(const EnvironmentCase& c, std::ostream* os) { *os << c.name; }

class ProxyVariables : public ::testing::TestWithParam<EnvironmentCase> {};

TEST_P(ProxyVariables, PicksTheVariableThatWins) {
  const OutboundSettings read = ReadOutboundSettings(TableEnvironment(GetParam().variables));
  EXPECT_EQ(ChosenHost(read, GetParam().target), GetParam().proxy_host);
}

const https::URL kHTTPS = Target("https", "api.example.com", 443);
const https::URL kHTTP = Target("http", "api.example.com", 80);

INSTANTIATE_TEST_SUITE_P(
    Cases, ProxyVariables,
    ::testing::Values(
        EnvironmentCase{"NothingSet", {}, kHTTPS, ""},
        EnvironmentCase{"LowerHttpsWins",
                        {{"https_proxy", "lower"}, {"HTTPS_PROXY", "upper"}},
                        kHTTPS,
                        "lower"},
        EnvironmentCase{"UpperHttpsAlone", {{"HTTPS_PROXY", "upper"}}, kHTTPS, "upper"},
        EnvironmentCase{"EmptyLowerHttpsGivesWay",
                        {{"https_proxy", ""}, {"HTTPS_PROXY", "upper"}},
                        kHTTPS,
                        "upper"},
        EnvironmentCase{
            "LowerHttpWins", {{"http_proxy", "lower"}, {"HTTP_PROXY", "upper"}}, kHTTP, "lower"},
        EnvironmentCase{"UpperHttpAlone", {{"HTTP_PROXY", "upper"}}, kHTTP, "upper"},
        EnvironmentCase{"EmptyLowerHttpGivesWay",
                        {{"http_proxy", ""}, {"HTTP_PROXY", "upper"}},
                        kHTTP,
                        "upper"},
        EnvironmentCase{
            "HttpVariableNotForHttps", {{"http_proxy", "p"}, {"HTTP_PROXY", "p"}}, kHTTPS, ""},
        EnvironmentCase{
            "HttpsVariableNotForHttp", {{"https_proxy", "p"}, {"HTTPS_PROXY", "p"}}, kHTTP, ""},
        EnvironmentCase{
            "LowerNoProxyWins",
            {{"https_proxy", "p"}, {"no_proxy", "example.com"}, {"NO_PROXY", "other.org"}},
            kHTTPS,
            ""},
        EnvironmentCase{
            "LowerNoProxyWinsOverMatchingUpper",
            {{"https_proxy", "p"}, {"no_proxy", "other.org"}, {"NO_PROXY", "example.com"}},
            kHTTPS,
            "p"},
        EnvironmentCase{
            "UpperNoProxyAlone", {{"https_proxy", "p"}, {"NO_PROXY", "example.com"}}, kHTTPS, ""},
        EnvironmentCase{"EmptyLowerNoProxyGivesWay",
                        {{"https_proxy", "p"}, {"no_proxy", ""}, {"NO_PROXY", "example.com"}},
                        kHTTPS,
                        ""}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace fathomly::config
