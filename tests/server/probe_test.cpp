// The /probe route's handler: which targets it refuses and how, and that a
// probe it makes gathers the registry built for its target and is served as
// the metrics path serves, counting its errors into the metrics path's
// counter without serving it.

#include "server/probe.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "prom/handler_errors.h"

namespace fathomly::server {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr char kRule[] = "1 to 64 ASCII letters and digits";

// One gauge labelled with the profile it was built for, as the NextDNS
// collector labels its samples.
class ProfileCollector : public prom::Collector {
 public:
  explicit ProfileCollector(std::string profile) : profile_(std::move(profile)) {}
  void Describe(const prom::DescSink& sink) const override { sink(desc_); }
  void Collect(const prom::MetricSink& sink) const override {
    sink(prom::NewConstMetric(desc_, prom::ValueType::kGauge, 1, {profile_}));
  }

 private:
  prom::DescPtr desc_ = prom::NewDesc("probe_test_gauge", "A gauge of one profile.", {"profile"});
  std::string profile_;
};

// Builds registries as the server does, with the target's collector only,
// and remembers every profile it was asked for: a refused probe asks for
// none, so it calls no API. errors stands for the metrics path's counter.
struct RegistryFactory {
  std::shared_ptr<prom::HandlerErrors> errors = std::make_shared<prom::HandlerErrors>();
  std::mutex mutex;
  std::vector<std::string> asked;

  ProbeRegistryFactory Function() {
    return [this](const std::string& profile) -> Result<std::shared_ptr<prom::Registry>> {
      {
        const std::lock_guard lock(mutex);
        asked.push_back(profile);
      }
      auto registry = std::make_shared<prom::Registry>();
      if (Status s = registry->Register(std::make_shared<ProfileCollector>(profile)); !s) {
        return s.error();
      }
      return registry;
    };
  }
};

struct Exchange {
  http::ResponseWriter w;
  http::Request r;
};

void Probe(const http::Handler& handler, Exchange& exchange, const std::string& raw_query) {
  exchange.r.method = "GET";
  exchange.r.path = kProbePath;
  exchange.r.raw_query = raw_query;
  exchange.r.target = std::string(kProbePath) + (raw_query.empty() ? "" : "?" + raw_query);
  handler(exchange.w, exchange.r);
}

struct RefusalCase {
  const char* what;
  std::string raw_query;
  AllowedProfiles allowed;
  int status;
  std::string reason;
};

std::vector<RefusalCase> RefusalCases() {
  const std::vector<std::string> listed{"abc123", "xyz789"};
  const std::string malformed = std::string("malformed target: a profile ID is ") + kRule;
  return {
      {"no query", "", std::nullopt, 400, "missing target: ask for /probe?target=PROFILE_ID"},
      {"another parameter only", "module=x", std::nullopt, 400,
       "missing target: ask for /probe?target=PROFILE_ID"},
      {"empty", "target=", std::nullopt, 400,
       std::string("empty target: a profile ID is ") + kRule},
      {"no value at all", "target", std::nullopt, 400,
       std::string("empty target: a profile ID is ") + kRule},
      {"a hyphen", "target=abc-123", std::nullopt, 400, malformed},
      {"a space", "target=abc+123", std::nullopt, 400, malformed},
      {"a slash, escaped", "target=abc%2F..", std::nullopt, 400, malformed},
      {"a non-ASCII letter", "target=%C3%A9t%C3%A9", std::nullopt, 400, malformed},
      {"a line break", "target=abc%0A", std::nullopt, 400, malformed},
      {"65 characters", "target=" + std::string(65, 'a'), std::nullopt, 400, malformed},
      {"given twice", "target=abc123&target=xyz789", std::nullopt, 400,
       "target given more than once: a probe asks for one profile"},
      {"given twice, the same", "target=abc123&target=abc123", std::nullopt, 400,
       "target given more than once: a probe asks for one profile"},
      {"a broken escape", "target=%zz", std::nullopt, 400,
       "malformed query: a % not followed by two hex digits"},
      {"not listed", "target=def456", listed, 403,
       "target not allowed: profile def456 is not in nextdns.profiles"},
      {"listed in another case", "target=ABC123", listed, 403,
       "target not allowed: profile ABC123 is not in nextdns.profiles"},
      {"an empty list allows none", "target=abc123", std::vector<std::string>{}, 403,
       "target not allowed: profile abc123 is not in nextdns.profiles"},
      // The form is checked before the list: a malformed target is 400 even
      // when a list is set.
      {"malformed and not listed", "target=a_b", listed, 400, malformed},
  };
}

TEST(MayBeProbed, AProfileIDListedWhenAListIsSet) {
  const AllowedProfiles listed = std::vector<std::string>{"abc123"};
  EXPECT_TRUE(MayBeProbed("abc123", std::nullopt));
  EXPECT_TRUE(MayBeProbed("abc123", listed));
  EXPECT_FALSE(MayBeProbed("xyz789", listed));
  EXPECT_FALSE(MayBeProbed("abc123", std::vector<std::string>{}));
  EXPECT_FALSE(MayBeProbed("your_profile", std::nullopt));
  EXPECT_FALSE(MayBeProbed("", std::nullopt));
  EXPECT_FALSE(MayBeProbed("\xE9\x9C\x80", std::nullopt));
}

TEST(ProbeHandler, RefusesBadTargetsWithAOneLineReasonAndNoRegistry) {
  for (const RefusalCase& c : RefusalCases()) {
    SCOPED_TRACE(c.what);
    RegistryFactory factory;
    const http::Handler handler = NewProbeHandler(factory.Function(), c.allowed, factory.errors);
    Exchange exchange;
    Probe(handler, exchange, c.raw_query);
    EXPECT_EQ(exchange.w.status(), c.status);
    EXPECT_EQ(exchange.w.body(), c.reason + "\n");
    EXPECT_EQ(exchange.w.header().Get("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_TRUE(factory.asked.empty());
  }
}

TEST(ProbeHandler, ServesTheRegistryOfItsTarget) {
  struct AcceptedCase {
    const char* what;
    std::string raw_query;
    AllowedProfiles allowed;
    std::string profile;
  };
  const AcceptedCase cases[] = {
      {"any well-formed ID without a list", "target=abc123", std::nullopt, "abc123"},
      {"64 characters", "target=" + std::string(64, 'Z'), std::nullopt, std::string(64, 'Z')},
      {"escaped letters", "target=%61bc123", std::nullopt, "abc123"},
      {"beside other parameters", "x=1&target=Q9&y=2", std::nullopt, "Q9"},
      {"listed", "target=xyz789", std::vector<std::string>{"abc123", "xyz789"}, "xyz789"},
  };
  for (const AcceptedCase& c : cases) {
    SCOPED_TRACE(c.what);
    RegistryFactory factory;
    const http::Handler handler = NewProbeHandler(factory.Function(), c.allowed, factory.errors);
    Exchange exchange;
    Probe(handler, exchange, c.raw_query);
    EXPECT_EQ(exchange.w.status(), 200);
    EXPECT_THAT(exchange.w.body(),
                HasSubstr("probe_test_gauge{profile=\"" + c.profile + "\"} 1\n"));
    EXPECT_EQ(factory.asked, std::vector<std::string>{c.profile});
  }
}

TEST(ProbeHandler, NegotiatesTheFormatAsTheMetricsPathDoes) {
  RegistryFactory factory;
  const http::Handler handler = NewProbeHandler(factory.Function(), std::nullopt, factory.errors);
  Exchange exchange;
  exchange.r.header.Set("Accept", "application/openmetrics-text; version=1.0.0");
  exchange.r.header.Set("Accept-Encoding", "gzip");
  Probe(handler, exchange, "target=abc123");
  EXPECT_EQ(exchange.w.status(), 200);
  EXPECT_THAT(exchange.w.header().Get("Content-Type"), HasSubstr("application/openmetrics-text"));
  EXPECT_EQ(exchange.w.header().Get("Content-Encoding"), "gzip");
}

TEST(ProbeHandler, AFailedGatheringIsCountedInTheSharedCounter) {
  RegistryFactory factory;
  const http::Handler handler = NewProbeHandler(factory.Function(), std::nullopt, factory.errors);
  // The counter is the metrics path's, so what a probe counts is what the
  // metrics path serves. A probe whose samples fail to gather (a label value
  // that is not UTF-8) counts once.
  Exchange failing;
  const ProbeRegistryFactory bad_labels = [](const std::string&) {
    auto registry = std::make_shared<prom::Registry>();
    EXPECT_TRUE(registry->Register(std::make_shared<ProfileCollector>("\xff")).ok());
    return Result<std::shared_ptr<prom::Registry>>(registry);
  };
  Probe(NewProbeHandler(bad_labels, std::nullopt, factory.errors), failing, "target=abc123");
  EXPECT_EQ(failing.w.status(), 500);
  EXPECT_THAT(failing.w.body(), HasSubstr("An error has occurred while serving metrics"));
  EXPECT_EQ(factory.errors->Count(prom::ErrorCause::kGathering), 1u);
  EXPECT_EQ(factory.errors->Count(prom::ErrorCause::kEncoding), 0u);

  // A probe that succeeds serves its target's family and nothing of the
  // handler's own: the counter is neither served nor registered there.
  Exchange next;
  Probe(handler, next, "target=abc123");
  EXPECT_EQ(next.w.status(), 200);
  EXPECT_THAT(next.w.body(), HasSubstr("probe_test_gauge{profile=\"abc123\"} 1\n"));
  EXPECT_THAT(next.w.body(), Not(HasSubstr("promhttp_")));
  EXPECT_EQ(factory.errors->Count(prom::ErrorCause::kGathering), 1u);
}

}  // namespace
}  // namespace fathomly::server
