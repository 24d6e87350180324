#pragma once
// An API client for the collector tests: answers every report from its
// fields (a report it holds no rows for has none), fails the reports named in
// `failing`, and lets each call take the time given in `call_seconds` on a
// clock of its own.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "api/client.h"
#include "api/reports.h"

namespace fathomly::metrics::fakes {

// A steady clock that moves only when told; copies share one time.
class FakeClock {
 public:
  std::chrono::steady_clock::time_point Now() const { return *now_; }
  void Advance(double seconds) const {
    *now_ += std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(seconds));
  }

 private:
  std::shared_ptr<std::chrono::steady_clock::time_point> now_ =
      std::make_shared<std::chrono::steady_clock::time_point>();
};

class FakeClient final : public api::Client {
 public:
  // Reports by their name in the API's path.
  std::set<std::string> failing;
  std::map<std::string, double> call_seconds;
  FakeClock clock;

  // The rows of each report by its path segment; the status rows make the
  // totals 100, 70 allowed and 30 blocked.
  std::map<std::string, api::Rows> rows{
      {"status", {{{"allowed"}, std::int64_t{70}}, {{"blocked"}, std::int64_t{30}}}},
      {"domains", {{{"ads.example", "example", "tracker-co"}, 12.0}}},
      {"devices", {{{"D1", "laptop", "MacBook", "192.168.1.2"}, 40.0}}},
      {"protocols", {{{"DNS-over-HTTPS"}, 80.0}, {{"UDP"}, 20.0}}},
      {"queryTypes", {{{"1", "A"}, 60.0}, {{"28", "AAAA"}, 40.0}}},
      {"ipVersions", {{{"4"}, 90.0}, {{"6"}, 10.0}}},
      {"dnssec", {{{"true"}, 5.0}, {{"false"}, 95.0}}},
      {"encryption", {{{"true"}, 99.0}}},
      {"destinations", {{{"US", "United States"}, 50.0}}},
  };
  mutable std::vector<std::string> calls;

  // Gives every report of the table that has no rows above one row, its
  // label names as its texts, so that each report's families have samples.
  void GiveEveryReportRows() {
    for (const api::ReportDefinition& report : api::Reports()) {
      api::Row row{{}, 1.0};
      for (const api::LabelField& field : report.fields) row.labels.emplace_back(field.label);
      rows.try_emplace(std::string(report.path), api::Rows{row});
    }
  }

  Result<api::Rows> Collect(const api::ReportDefinition& report) const override {
    const std::string path(report.path);
    calls.push_back(path);
    if (const auto seconds = call_seconds.find(path); seconds != call_seconds.end()) {
      clock.Advance(seconds->second);
    }
    if (failing.count(path) != 0) return Error{"boom in " + path};
    const auto found = rows.find(path);
    return found != rows.end() ? found->second : api::Rows{};
  }
};

}  // namespace fathomly::metrics::fakes
