#pragma once
// Test doubles the API client's tests and the HTTPS tests share: a logger
// that keeps its entries, and the reports as the tests call them.

#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/client.h"
#include "api/logger.h"
#include "api/reports.h"
#include "api/status_totals.h"

namespace fathomly::api::testing {

struct LogEntry {
  std::string message;
  std::vector<std::string> items;  // each item in its text form
};

class RecordingLogger final : public Logger {
 public:
  void Error(std::string_view message, const std::vector<LogItem>& items) override {
    LogEntry entry{std::string(message), {}};
    for (const auto& item : items) entry.items.push_back(ItemText(item));
    const std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
  }

  std::vector<LogEntry> entries() const {
    const std::lock_guard lock(mutex_);
    return entries_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<LogEntry> entries_;
};

// The report with this path segment; the tests name reports as the API does.
inline const ReportDefinition& Named(std::string_view path) { return *FindReport(path); }

// The status report reduced to its totals, as the collector reduces it.
inline Result<StatusTotals> CollectStatus(const Client& client) {
  Result<Rows> rows = client.Collect(Named("status"));
  if (!rows.ok()) return rows.error();
  return TotalsOf(*rows);
}

// Every report, one after another, as a scrape makes them; true when all
// succeeded. A failure stops the scrape.
inline bool Scrape(const Client& client) {
  for (const ReportDefinition& report : Reports()) {
    if (!client.Collect(report).ok()) return false;
  }
  return true;
}

}  // namespace fathomly::api::testing
