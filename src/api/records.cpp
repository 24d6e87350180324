#include "api/records.h"

#include <map>

namespace fathomly::api {

StatusMetrics TotalsOf(const StatusResponse& response) {
  // Each status counts once, with its last row: an answer that repeats a
  // status corrects it rather than adding to it.
  std::map<std::string, std::int64_t, std::less<>> last_by_status;
  for (const auto& row : response.Statuses) last_by_status[row.Status] = row.Queries;

  StatusMetrics totals;
  for (const auto& [status, queries] : last_by_status) {
    const auto count = static_cast<double>(queries);
    totals.TotalQueries += count;
    if (status == "allowed") totals.AllowedQueries = count;
    if (status == "blocked") totals.BlockedQueries = count;
  }
  return totals;
}

}  // namespace fathomly::api
