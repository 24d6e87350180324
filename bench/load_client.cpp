// fathomly-load-client: makes HTTP GET requests against one URL over
// keep-alive connections and reports how long they took. Each connection is a
// thread with a libcurl handle of its own, so no process start-up and no
// handshake is counted in the figures.
//
//   fathomly-load-client --url URL [--requests N] [--concurrency C]
//                        [--duration-s S] [--timeout-s T] [--expect TEXT]
//                        [--pause-ms P] [--accept TYPE] [--gzip]
//
// Stops after N requests (default 1000) or S seconds (default 600), whichever
// comes first, or at SIGINT/SIGTERM. --accept sends TYPE as the Accept
// header; --gzip asks for a gzip answer and unpacks it before --expect looks. A request counts as
// good when it answers 200 and, with --expect, its body holds TEXT. Prints one line:
//   requests=.. ok=.. errors=.. mismatches=.. mean_ms=.. p50_ms=.. p90_ms=..
//   p99_ms=.. max_ms=.. wall_s=.. rps=..
// and exits with 1 when any request was not good.

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <numeric>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/options.h"
#include "stop_request.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
  std::string url;
  long requests = 1000;
  int concurrency = 1;
  double duration_s = 600;
  long timeout_s = 30;
  std::string expect;
  int pause_ms = 0;
  std::string accept;
  bool gzip = false;
};

// On SIGINT/SIGTERM the workers finish the request they are in and stop.
Options ParseOptions(int argc, char** argv) {
  Options options;
  fathomly::tools::OptionParser parser(
      "fathomly-load-client",
      "fathomly-load-client --url URL [--requests N] [--concurrency C]"
      " [--duration-s S] [--timeout-s T] [--expect TEXT] [--pause-ms P] [--accept TYPE]"
      " [--gzip]");
  parser.Value("--url", [&](const std::string& value) { options.url = value; });
  parser.Value("--requests",
               [&](const std::string& value) { options.requests = std::stol(value); });
  parser.Value("--concurrency",
               [&](const std::string& value) { options.concurrency = std::stoi(value); });
  parser.Value("--duration-s",
               [&](const std::string& value) { options.duration_s = std::stod(value); });
  parser.Value("--timeout-s",
               [&](const std::string& value) { options.timeout_s = std::stol(value); });
  parser.Value("--expect", [&](const std::string& value) { options.expect = value; });
  parser.Value("--pause-ms",
               [&](const std::string& value) { options.pause_ms = std::stoi(value); });
  parser.Value("--accept", [&](const std::string& value) { options.accept = value; });
  parser.Switch("--gzip", [&] { options.gzip = true; });
  parser.Parse(argc, argv);
  if (options.url.empty()) parser.Fail("--url is required");
  if (options.requests < 1 || options.concurrency < 1 || options.duration_s <= 0) {
    parser.Fail("--requests, --concurrency and --duration-s must be positive");
  }
  return options;
}

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;

struct HeaderListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, HeaderListDeleter>;

std::size_t AppendBody(char* data, std::size_t size, std::size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

// What one worker saw; merged once all workers are done.
struct Tally {
  std::vector<double> latencies_ms;
  long errors = 0;
  long mismatches = 0;
  std::string first_problem;

  void Note(std::string problem) {
    if (first_problem.empty()) first_problem = std::move(problem);
  }
};

class Worker {
 public:
  Worker(const Options& options, std::atomic<long>& claimed, Clock::time_point deadline)
      : options_(options), claimed_(claimed), deadline_(deadline), handle_(curl_easy_init()) {
    curl_easy_setopt(handle_.get(), CURLOPT_URL, options_.url.c_str());
    curl_easy_setopt(handle_.get(), CURLOPT_TIMEOUT, options_.timeout_s);
    curl_easy_setopt(handle_.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle_.get(), CURLOPT_WRITEFUNCTION, AppendBody);
    curl_easy_setopt(handle_.get(), CURLOPT_WRITEDATA, &body_);
    if (!options_.accept.empty()) {
      headers_.reset(curl_slist_append(nullptr, ("Accept: " + options_.accept).c_str()));
      curl_easy_setopt(handle_.get(), CURLOPT_HTTPHEADER, headers_.get());
    }
    if (options_.gzip) curl_easy_setopt(handle_.get(), CURLOPT_ACCEPT_ENCODING, "gzip");
  }

  void Run() {
    while (!fathomly::bench::StopRequested() && Clock::now() < deadline_ &&
           claimed_.fetch_add(1) < options_.requests) {
      RequestOnce();
      if (options_.pause_ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(options_.pause_ms));
    }
  }

  const Tally& tally() const { return tally_; }

 private:
  void RequestOnce() {
    body_.clear();
    const auto start = Clock::now();
    const CURLcode result = curl_easy_perform(handle_.get());
    const std::chrono::duration<double, std::milli> took = Clock::now() - start;
    tally_.latencies_ms.push_back(took.count());

    long status = 0;
    curl_easy_getinfo(handle_.get(), CURLINFO_RESPONSE_CODE, &status);
    if (result != CURLE_OK) {
      ++tally_.errors;
      tally_.Note(curl_easy_strerror(result));
    } else if (status != 200) {
      ++tally_.errors;
      tally_.Note("status " + std::to_string(status));
    } else if (!options_.expect.empty() && body_.find(options_.expect) == std::string::npos) {
      ++tally_.mismatches;
      tally_.Note("body without \"" + options_.expect + "\"");
    }
  }

  const Options& options_;
  std::atomic<long>& claimed_;
  const Clock::time_point deadline_;
  CurlHandle handle_;
  HeaderList headers_;
  std::string body_;
  Tally tally_;
};

// Nearest-rank percentile of sorted values.
double Percentile(const std::vector<double>& sorted, double fraction) {
  if (sorted.empty()) return 0;
  const auto rank =
      static_cast<std::size_t>(fraction * static_cast<double>(sorted.size()) + 0.999999);
  return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
}

Tally Merge(const std::vector<std::unique_ptr<Worker>>& workers) {
  Tally all;
  for (const auto& worker : workers) {
    const Tally& one = worker->tally();
    all.latencies_ms.insert(all.latencies_ms.end(), one.latencies_ms.begin(),
                            one.latencies_ms.end());
    all.errors += one.errors;
    all.mismatches += one.mismatches;
    if (!one.first_problem.empty()) all.Note(one.first_problem);
  }
  std::sort(all.latencies_ms.begin(), all.latencies_ms.end());
  return all;
}

void Report(const Tally& all, double wall_s) {
  const auto& sorted = all.latencies_ms;
  const double total = std::accumulate(sorted.begin(), sorted.end(), 0.0);
  const double count = static_cast<double>(sorted.size());
  std::printf(
      "requests=%zu ok=%ld errors=%ld mismatches=%ld mean_ms=%.3f p50_ms=%.3f p90_ms=%.3f"
      " p99_ms=%.3f max_ms=%.3f wall_s=%.3f rps=%.1f\n",
      sorted.size(), static_cast<long>(sorted.size()) - all.errors - all.mismatches, all.errors,
      all.mismatches, sorted.empty() ? 0.0 : total / count, Percentile(sorted, 0.50),
      Percentile(sorted, 0.90), Percentile(sorted, 0.99), sorted.empty() ? 0.0 : sorted.back(),
      wall_s, wall_s > 0 ? count / wall_s : 0.0);
  if (!all.first_problem.empty()) {
    std::fprintf(stderr, "fathomly-load-client: first problem: %s\n", all.first_problem.c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = ParseOptions(argc, argv);
  fathomly::bench::RequestStopOnSignals();
  curl_global_init(CURL_GLOBAL_DEFAULT);

  const auto start = Clock::now();
  const auto deadline = start + std::chrono::duration_cast<Clock::duration>(
                                    std::chrono::duration<double>(options.duration_s));
  std::atomic<long> claimed{0};
  std::vector<std::unique_ptr<Worker>> workers;
  for (int i = 0; i < options.concurrency; ++i) {
    workers.push_back(std::make_unique<Worker>(options, claimed, deadline));
  }
  {
    std::vector<std::jthread> threads;
    for (auto& worker : workers) threads.emplace_back([&worker] { worker->Run(); });
  }
  const std::chrono::duration<double> wall = Clock::now() - start;

  const Tally all = Merge(workers);
  Report(all, wall.count());
  workers.clear();
  curl_global_cleanup();
  return all.errors == 0 && all.mismatches == 0 && !all.latencies_ms.empty() ? 0 : 1;
}
