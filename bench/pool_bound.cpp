// fathomly-pool-bound: how the bound on the API client's HTTP/1.1
// connections (https::HTTPClientOptions::max_connections) sets the time of a
// scrape's report calls, against the mock API over HTTPS.
//
//   fathomly-pool-bound --base-url URL --ca-file PEM [--scrapes N] [--bounds 1,3,9]
//
// For each bound: a client of its own, one warm-up scrape (the handshakes),
// then N scrapes of every report at once, one after another. Prints one line
// per bound: bound=B p50_ms=... p99_ms=... handshakes are the mock's to count.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "api/nextdns_client.h"
#include "common/options.h"
#include "https/pooled_http_client.h"

namespace {

using namespace fathomly;

struct Options {
  std::string base_url;
  std::string ca_file;
  int scrapes = 200;
  std::vector<std::size_t> bounds{1, 2, 3, 5, 9};
};

// Discards the client's failure lines: a failed scrape is counted instead.
class Quiet final : public api::Logger {
 public:
  void Error(std::string_view, const std::vector<api::LogItem>&) override {}
};

// Milliseconds of one scrape of every report; negative when one failed.
double ScrapeMs(const api::NextDNSClient& client,
                const std::vector<const api::ReportDefinition*>& reports) {
  bool failed = false;
  const auto start = std::chrono::steady_clock::now();
  client.CollectAll(reports, {}, [&failed](std::size_t, api::ReportAnswer answer) {
    failed = failed || !answer.rows.ok();
  });
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  return failed ? -1 : ms;
}

double Percentile(std::vector<double> values, double fraction) {
  std::sort(values.begin(), values.end());
  const auto at = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1));
  return values[at];
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  tools::OptionParser parser(
      "fathomly-pool-bound",
      "fathomly-pool-bound --base-url URL --ca-file PEM [--scrapes N] [--bounds 1,3,9]");
  parser.Value("--base-url", [&](const std::string& v) { options.base_url = v; });
  parser.Value("--ca-file", [&](const std::string& v) { options.ca_file = v; });
  parser.Value("--scrapes", [&](const std::string& v) { options.scrapes = std::stoi(v); });
  parser.Value("--bounds", [&](const std::string& v) {
    options.bounds.clear();
    std::istringstream list(v);
    for (std::string item; std::getline(list, item, ',');) {
      options.bounds.push_back(std::stoul(item));
    }
  });
  parser.Parse(argc, argv);
  if (options.base_url.empty() || options.scrapes < 1) parser.Fail("--base-url is needed");

  std::vector<const api::ReportDefinition*> reports;
  for (const api::ReportDefinition& report : api::Reports()) reports.push_back(&report);
  for (const std::size_t bound : options.bounds) {
    https::HTTPClientOptions http;
    http.ca_file = options.ca_file;
    http.max_connections = bound;
    const api::NextDNSClient client(options.base_url, "abc123", "test-key",
                                    std::make_shared<https::PooledHTTPClient>(http),
                                    std::make_shared<Quiet>());
    if (ScrapeMs(client, reports) < 0) parser.Fail("the warm-up scrape failed");
    std::vector<double> times;
    for (int i = 0; i < options.scrapes; ++i) {
      const double ms = ScrapeMs(client, reports);
      if (ms < 0) parser.Fail("a scrape failed");
      times.push_back(ms);
    }
    std::printf("bound=%zu p50_ms=%.2f p99_ms=%.2f\n", bound, Percentile(times, 0.5),
                Percentile(times, 0.99));
    std::fflush(stdout);
  }
  return 0;
}
