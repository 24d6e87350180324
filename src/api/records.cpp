#include "api/records.h"

namespace fathomly::api {

StatusMetrics TotalsOf(const StatusResponse& response) {
  StatusMetrics totals;
  for (const auto& row : response.Statuses) {
    const auto queries = static_cast<double>(row.Queries);
    if (row.Status == "default") {
      totals.TotalQueries = queries;
    } else if (row.Status == "allowed") {
      totals.AllowedQueries = queries;
    } else if (row.Status == "blocked") {
      totals.BlockedQueries = queries;
    }
  }
  return totals;
}

}  // namespace fathomly::api
