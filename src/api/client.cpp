/*
 * Reads a list of reports in sequence through the virtual Collect, timing each with the clock of
 * the bounds.
 */
#include "api/client.h"

namespace fathomly::api {

void Client::CollectAll(const std::vector<const ReportDefinition*>& reports,
                        const CollectBounds& bounds, const AnswerSink& each) const {
  for (std::size_t i = 0; i < reports.size(); ++i) {
    const auto start = bounds.clock();
    // Checked only before a call: one already running is not cut short. A skipped report keeps
    // zero seconds.
    if (bounds.answer_by && start >= *bounds.answer_by) {
      each(i, ReportAnswer{.rows = Error{kRanOutOfTime}});
      continue;
    }
    Result<Rows> rows = Collect(*reports[i]);
    const double seconds = std::chrono::duration<double>(bounds.clock() - start).count();
    each(i, ReportAnswer{.rows = std::move(rows), .seconds = seconds});
  }
}

}  // namespace fathomly::api
