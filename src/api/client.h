#pragma once
// The analytics reports of one NextDNS profile, read by their definition
// (api/reports.h): one at a time, or all of a scrape at once. Each report
// makes one request; a failure has already been logged once when it is
// handed over.

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

#include "api/reports.h"
#include "utils/result.h"

namespace fathomly::api {

// What one report of CollectAll came to.
struct ReportAnswer {
  Result<Rows> rows = Error{"not collected"};
  double seconds = 0;  // how long its call took
};

// How CollectAll bounds and times its reports.
struct CollectBounds {
  using TimePoint = std::chrono::steady_clock::time_point;
  // Reports without an answer by then fail as having run out of time; none:
  // each call's own limit is the only bound.
  std::optional<TimePoint> answer_by;
  // The time the reports are measured with when they are called one after
  // another (tests give one of their own).
  std::function<TimePoint()> clock = &std::chrono::steady_clock::now;
};

// Takes report `index` of CollectAll's list and its answer.
using AnswerSink = std::function<void(std::size_t index, ReportAnswer answer)>;

// The error of a report that had no answer by CollectBounds::answer_by.
inline constexpr const char* kRanOutOfTime =
    "ran out of time: no answer before the scrape's deadline";

class Client {
 public:
  virtual ~Client() = default;

  // The rows of the report, as decoded by its definition.
  virtual Result<Rows> Collect(const ReportDefinition& report) const = 0;

  // Every report of the list, handed to `each` in the order of the list
  // once all have ended. A report's own failure log lines are written just
  // before it is handed over, so that whatever `each` logs follows them as
  // if the reports had been read one after another. This one reads them one
  // after another with Collect; a client that can read them at once does.
  virtual void CollectAll(const std::vector<const ReportDefinition*>& reports,
                          const CollectBounds& bounds, const AnswerSink& each) const;
};

}  // namespace fathomly::api
