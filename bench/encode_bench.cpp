// Encoding one scrape of 1,000 series in each exposition format, with and
// without gzip, and the whole metrics handler (gather, encode, compress).
// Target: well under 1 ms per format for 1,000 series.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "prom/collector.h"
#include "prom/format.h"
#include "prom/gzip.h"
#include "prom/metrics_handler.h"
#include "prom/registry.h"

namespace fathomly::prom {
namespace {

constexpr int kFamilies = 10;
constexpr int kSeriesPerFamily = 100;  // 1,000 series in all

// Ten gauge families in the shape of the exporter's per-device metrics: a
// profile label, two row labels, values of every size.
class ThousandSeriesCollector : public Collector {
 public:
  ThousandSeriesCollector() {
    for (int f = 0; f < kFamilies; ++f) {
      descs_.push_back(NewDesc("nextdns_bench_" + std::to_string(f) + "_queries",
                               "Number of queries per device, family " + std::to_string(f) + ".",
                               {"profile", "id", "name"}));
    }
  }
  void Describe(const DescSink& sink) const override {
    for (const auto& desc : descs_) sink(desc);
  }
  void Collect(const MetricSink& sink) const override {
    for (const auto& desc : descs_) {
      for (int s = 0; s < kSeriesPerFamily; ++s) {
        sink(NewConstMetric(
            desc, ValueType::kGauge, s * 1234.5 + 0.25,
            {"abc123", "device-" + std::to_string(s), "Living room \"TV\" " + std::to_string(s)}));
      }
    }
  }

 private:
  std::vector<DescPtr> descs_;
};

std::shared_ptr<Registry> NewRegistry() {
  auto registry = std::make_shared<Registry>();
  if (!registry->Register(std::make_shared<ThousandSeriesCollector>())) std::abort();
  return registry;
}

std::vector<prometheus::MetricFamily> Families() {
  auto families = NewRegistry()->Gather();
  if (!families) std::abort();
  return std::move(families.value());
}

void BM_Encode(benchmark::State& state, Format format, bool gzip) {
  const auto families = Families();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto body = Encode(format, families);
    if (gzip) body = GzipCompress(body.value());
    bytes = body.value().size();
    benchmark::DoNotOptimize(body);
  }
  state.counters["body_bytes"] = static_cast<double>(bytes);
  state.SetItemsProcessed(state.iterations() * kFamilies * kSeriesPerFamily);
}

BENCHMARK_CAPTURE(BM_Encode, text, Format::kText, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Encode, openmetrics, Format::kOpenMetrics_1_0_0, false)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Encode, protobuf, Format::kProtoDelimited, false)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Encode, text_gzip, Format::kText, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Encode, openmetrics_gzip, Format::kOpenMetrics_1_0_0, true)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Encode, protobuf_gzip, Format::kProtoDelimited, true)
    ->Unit(benchmark::kMicrosecond);

void BM_Gather(benchmark::State& state) {
  const auto registry = NewRegistry();
  for (auto _ : state) {
    auto families = registry->Gather();
    benchmark::DoNotOptimize(families);
  }
  state.SetItemsProcessed(state.iterations() * kFamilies * kSeriesPerFamily);
}
BENCHMARK(BM_Gather)->Unit(benchmark::kMicrosecond);

// A whole scrape as Prometheus makes it by default: OpenMetrics, gzip.
void BM_HandlerScrape(benchmark::State& state) {
  const auto registry = NewRegistry();
  const auto handler = HandlerFor(registry, {.registry = registry});
  http::Request request;
  request.header.Set("Accept", "application/openmetrics-text;version=1.0.0");
  request.header.Set("Accept-Encoding", "gzip");
  for (auto _ : state) {
    http::ResponseWriter writer;
    handler(writer, request);
    benchmark::DoNotOptimize(writer.body());
  }
}
BENCHMARK(BM_HandlerScrape)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace fathomly::prom
