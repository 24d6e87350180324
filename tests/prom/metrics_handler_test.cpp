/*
 * Calls the handler made by HandlerFor with hand-made GET requests, without a network, and checks
 * status, headers and body. Scrape does one request and returns what was written as an Answer. The
 * fixture's registry is usually both the source of the metrics and the home of the handler's error
 * counter, so a failure in one scrape becomes visible in a later one. Failures are provoked by
 * repeated series, an invalid label value, a family without samples and a foreign collector under
 * the counter's name.
 */
#include "prom/metrics_handler.h"

#include <gtest/gtest.h>

#include <thread>

#include "family_builders.h"
#include "gunzip.h"
#include "prom/handler_errors.h"
#include "test_collectors.h"

namespace fathomly::prom {
namespace {

using testing::DeviceCollector;

// Copies of what the tests compare, which outlive the writer. The tests take an empty string to
// mean that a header was not sent.
struct Answer {
  int status = 0;
  std::string content_type;
  std::string content_encoding;
  std::string vary;
  std::string body;
};

// An empty accept leaves the header out altogether, which is a different request from one with an
// empty Accept header. Each element of accept_encoding is added separately.
Answer Scrape(const http::Handler& handler, const std::string& accept = "",
              const std::vector<std::string>& accept_encoding = {}) {
  http::Request request;
  request.method = "GET";
  request.target = request.path = "/metrics";
  if (!accept.empty()) request.header.Set("Accept", accept);
  for (const auto& value : accept_encoding) request.header.Add("Accept-Encoding", value);
  http::ResponseWriter writer;
  handler(writer, request);
  return {writer.status(), writer.header().Get("Content-Type"),
          writer.header().Get("Content-Encoding"), writer.header().Get("Vary"), writer.body()};
}

// GoogleTest builds a new fixture for each test, so error counts start at zero and no collectors
// carry over.
class MetricsHandlerTest : public ::testing::Test {
 protected:
  // The registry is passed twice: first as the source to gather from, then as the place where the
  // handler registers its error counter. Handlers made by repeated calls therefore share one
  // counter.
  http::Handler NewHandler() { return HandlerFor(registry_, {.registry = registry_}); }
  // A failed ASSERT returns from this helper only, and the calling test goes on.
  void RegisterDevices(std::vector<DeviceCollector::Device> devices) {
    ASSERT_TRUE(registry_->Register(std::make_shared<DeviceCollector>("p", std::move(devices))));
  }

  std::shared_ptr<Registry> registry_ = std::make_shared<Registry>();
};

// Both causes are exposed from the start, before any error has happened, with the samples in order
// of their label value.
constexpr const char* kCounterAtZero =
    "# HELP promhttp_metric_handler_errors_total Total number of internal errors encountered by "
    "the promhttp metric handler.\n"
    "# TYPE promhttp_metric_handler_errors_total counter\n"
    "promhttp_metric_handler_errors_total{cause=\"encoding\"} 0\n"
    "promhttp_metric_handler_errors_total{cause=\"gathering\"} 0\n";

// Families come out sorted by name, and the labels within a sample too, although the device is
// given as id, then name. The counter is already in the first answer, so it is registered before
// the gathering. Vary is sent for uncompressed answers as well, because a cache must not hand them
// to clients that asked differently.
TEST_F(MetricsHandlerTest, FirstScrapeAnswersTextWithTheErrorCounter) {
  RegisterDevices({{"a", "phone", 7}});
  const auto answer = Scrape(NewHandler());
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.content_type, "text/plain; version=0.0.4; charset=utf-8");
  EXPECT_EQ(answer.content_encoding, "");
  EXPECT_EQ(answer.vary, "Accept-Encoding");
  EXPECT_EQ(answer.body,
            "# HELP nextdns_device_queries Number of queries per device.\n"
            "# TYPE nextdns_device_queries gauge\n"
            "nextdns_device_queries{id=\"a\",name=\"phone\",profile=\"p\"} 7\n"
            "# HELP nextdns_up Was the last scrape successful.\n"
            "# TYPE nextdns_up gauge\n"
            "nextdns_up 1\n" +
                std::string(kCounterAtZero));
}

TEST_F(MetricsHandlerTest, AnswersEachNegotiatedFormatWithItsContentType) {
  RegisterDevices({{"a", "phone", 7}});
  const auto handler = NewHandler();
  const auto openmetrics = Scrape(handler, "application/openmetrics-text;version=1.0.0");
  EXPECT_EQ(openmetrics.content_type, "application/openmetrics-text; version=1.0.0; charset=utf-8");
  // In OpenMetrics the samples keep the _total suffix while the TYPE line drops it. Zero is
  // written as 0.0, and the body must end with the EOF marker.
  EXPECT_TRUE(
      openmetrics.body.ends_with("promhttp_metric_handler_errors_total{cause=\"gathering\"} "
                                 "0.0\n# EOF\n"))
      << openmetrics.body;
  EXPECT_NE(openmetrics.body.find("# TYPE promhttp_metric_handler_errors counter\n"),
            std::string::npos);

  const auto protobuf = Scrape(
      handler,
      "application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=delimited");
  EXPECT_EQ(protobuf.status, 200);
  EXPECT_EQ(protobuf.content_type,
            "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; "
            "encoding=delimited");
  // Protobuf stores strings as plain bytes, so the family name can be searched for in the binary
  // body, while "# HELP" would mean that the text format had been sent.
  EXPECT_NE(protobuf.body.find("nextdns_device_queries"), std::string::npos);
  EXPECT_EQ(protobuf.body.find("# HELP"), std::string::npos);

  // With OpenMetrics turned off, the same Accept header falls back to the text format and is not
  // refused.
  const auto without_open_metrics =
      Scrape(HandlerFor(registry_, {.registry = registry_, .enable_open_metrics = false}),
             "application/openmetrics-text;version=1.0.0");
  EXPECT_EQ(without_open_metrics.content_type, "text/plain; version=0.0.4; charset=utf-8");
}

TEST_F(MetricsHandlerTest, GzipsWhenAcceptEncodingPrefersIt) {
  RegisterDevices({{"a", "phone", 7}});
  const auto handler = NewHandler();
  const auto plain = Scrape(handler);
  const auto gzipped = Scrape(handler, "", {"gzip"});
  EXPECT_EQ(gzipped.status, 200);
  EXPECT_EQ(gzipped.content_encoding, "gzip");
  EXPECT_EQ(gzipped.vary, "Accept-Encoding");
  EXPECT_EQ(gzipped.content_type, plain.content_type);
  // Comparing two separate scrapes works because a successful scrape changes none of the exposed
  // values.
  EXPECT_EQ(testing::Gunzip(gzipped.body), plain.body);

  // An encoding without a q value counts as q=1, so identity at 1 wins over gzip at 0.5.
  const auto refused = Scrape(handler, "", {"gzip;q=0.5, identity"});
  EXPECT_EQ(refused.content_encoding, "");
  EXPECT_EQ(refused.body, plain.body);
}

// The two devices have the same id and name and hence the same labels. Their different values show
// which one is reported: the second, with 2. The client accepts gzip, yet the error page is sent
// as plain text without compression.
TEST_F(MetricsHandlerTest, RepeatedSeriesGives500AndCountsGathering) {
  RegisterDevices({{"a", "phone", 1}, {"a", "phone", 2}});
  const auto first = Scrape(NewHandler(), "", {"gzip"});
  EXPECT_EQ(first.status, 500);
  EXPECT_EQ(first.content_type, "text/plain; charset=utf-8");
  EXPECT_EQ(first.content_encoding, "");
  EXPECT_EQ(first.body,
            "An error has occurred while serving metrics:\n\n"
            "collected metric \"nextdns_device_queries\" { label:<name:\"id\" value:\"a\" > "
            "label:<name:\"name\" value:\"phone\" > label:<name:\"profile\" value:\"p\" > "
            "gauge:<value:2 > } was collected before with the same name and label values\n");

  // The count is shared by handlers built later over the same registry.
  Scrape(NewHandler());
  // Offering a fresh HandlerErrors returns the one already registered, which gives the test access
  // to the handlers' counts: one from each of the two failed scrapes.
  const auto counter = std::dynamic_pointer_cast<HandlerErrors>(
      registry_->RegisterOrExisting(std::make_shared<HandlerErrors>()).value());
  // The cast gives null if the registered collector is of another type, so this has to hold before
  // the counts are read.
  ASSERT_TRUE(counter);
  EXPECT_EQ(counter->Count(ErrorCause::kGathering), 2U);
  EXPECT_EQ(counter->Count(ErrorCause::kEncoding), 0U);
}

TEST_F(MetricsHandlerTest, ErrorCountsAccumulateAcrossScrapes) {
  // A collector that fails while `failing` is set.
  class FlakyCollector : public Collector {
   public:
    void Describe(const DescSink& sink) const override { sink(desc_); }
    void Collect(const MetricSink& sink) const override {
      // While failing is set, the label value is not valid UTF-8, so the sink receives an error in
      // place of a metric and the gathering fails.
      sink(NewConstMetric(desc_, ValueType::kGauge, 1, {failing ? "bad\xff" : "ok"}));
    }
    std::atomic<bool> failing{true};

   private:
    DescPtr desc_ = NewDesc("flaky", "h", {"l"});
  };
  const auto flaky = std::make_shared<FlakyCollector>();
  ASSERT_TRUE(registry_->Register(flaky));
  // Each scrape uses a new handler, so the 3 expected below can only come from a counter kept in
  // the registry.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Scrape(NewHandler()).status, 500);
  flaky->failing = false;
  const auto answer = Scrape(NewHandler());
  EXPECT_EQ(answer.status, 200);
  EXPECT_NE(answer.body.find("promhttp_metric_handler_errors_total{cause=\"gathering\"} 3\n"),
            std::string::npos)
      << answer.body;
}

// Yields fixed families, for the failures a registry never produces.
class FixedGatherer : public Gatherer {
 public:
  explicit FixedGatherer(std::vector<prometheus::MetricFamily> families)
      : families_(std::move(families)) {}
  // Returns a copy, so the same families can be gathered again by the next scrape.
  Result<std::vector<prometheus::MetricFamily>> Gather() const override { return families_; }

 private:
  std::vector<prometheus::MetricFamily> families_;
};

TEST_F(MetricsHandlerTest, EncodingFailureGives500AndCountsEncoding) {
  const auto empty_family = std::make_shared<FixedGatherer>(
      std::vector{testing::Family("hollow", "h", prometheus::MetricType::Gauge, {})});
  // Metrics come from the fixed gatherer, but errors are counted in registry_. This handler never
  // exposes the counter itself, which is why a second handler over registry_ reads it at the end.
  const auto handler = HandlerFor(empty_family, {.registry = registry_});
  // An empty Accept selects the text format, so both text serializers have to refuse the family.
  // Each failure adds one, which makes the 2 checked below.
  for (const char* accept : {"", "application/openmetrics-text;version=1.0.0"}) {
    const auto answer = Scrape(handler, accept, {"gzip"});
    EXPECT_EQ(answer.status, 500) << accept;
    EXPECT_EQ(answer.content_type, "text/plain; charset=utf-8");
    EXPECT_EQ(answer.content_encoding, "");
    EXPECT_EQ(answer.body,
              "An error has occurred while serving metrics:\n\n"
              "MetricFamily has no metrics: \"hollow\"\n");
  }
  const auto exposed = Scrape(NewHandler());
  EXPECT_NE(exposed.body.find("promhttp_metric_handler_errors_total{cause=\"encoding\"} 2\n"),
            std::string::npos)
      << exposed.body;
}

TEST_F(MetricsHandlerTest, ForeignCollectorUnderTheCounterNameIsReported) {
  // This collector must be registered before a handler exists, or the handler's own counter would
  // hold the name first. Name, help and label match those of the real counter, so the conflict
  // lies in the collector's type alone. The handler can still be built and reports the problem in
  // its answer.
  ASSERT_TRUE(registry_->Register(
      std::make_shared<testing::TableCollector>(std::vector<testing::TableMetric>{
          {NewDesc("promhttp_metric_handler_errors_total",
                   "Total number of internal errors encountered by the promhttp metric handler.",
                   {"cause"})}})));
  const auto answer = Scrape(NewHandler());
  EXPECT_EQ(answer.status, 500);
  EXPECT_NE(answer.body.find("error counter"), std::string::npos) << answer.body;
}

TEST_F(MetricsHandlerTest, ConcurrentScrapesGetCompleteAnswers) {
  std::vector<DeviceCollector::Device> devices;
  for (int i = 0; i < 100; ++i) devices.push_back({std::to_string(i), "device", double(i)});
  RegisterDevices(devices);
  // Taken before the threads start. Successful scrapes leave the error counter at 0, so each later
  // body must equal this one byte for byte.
  const std::string expected = Scrape(NewHandler()).body;
  // Without this check, identical error pages would pass as complete answers.
  ASSERT_NE(expected.find("nextdns_device_queries{id=\"99\""), std::string::npos);
  constexpr int kThreads = 4;
  constexpr int kScrapesPerThread = 20;
  std::atomic<int> complete{0};
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // Each scrape builds its own handler, so looking up the shared error counter runs
      // concurrently along with the gathering.
      threads.emplace_back([this, &expected, &complete] {
        for (int i = 0; i < kScrapesPerThread; ++i) {
          if (Scrape(NewHandler()).body == expected) ++complete;
        }
      });
    }
  }
  EXPECT_EQ(complete, kThreads * kScrapesPerThread);
}

}  // namespace
}  // namespace fathomly::prom
