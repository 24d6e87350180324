#include "api/status_totals.h"

#include <map>
#include <string>

namespace fathomly::api {

StatusTotals TotalsOf(const Rows& rows) {
  // Each status counts once, with its last row: an answer that repeats a
  // status corrects it rather than adding to it.
  std::map<std::string, double, std::less<>> last_by_status;
  for (const Row& row : rows) last_by_status[row.labels.at(0)] = CountOf(row);

  StatusTotals totals;
  for (const auto& [status, queries] : last_by_status) {
    totals.total_queries += queries;
    if (status == "allowed") totals.allowed_queries = queries;
    if (status == "blocked") totals.blocked_queries = queries;
  }
  return totals;
}

}  // namespace fathomly::api
