#pragma once
// The status report reduced to the three totals the collector serves.

#include "api/reports.h"

namespace fathomly::api {

struct StatusTotals {
  double total_queries = 0;  // all queries, whatever their status
  double allowed_queries = 0;
  double blocked_queries = 0;
};

// Every query of the window has exactly one status ("default": resolved
// normally, "blocked", "allowed", and others the API may add), so the total
// is the sum over the distinct statuses. A later row with the same status
// (compared exactly) replaces the earlier one. The rows "allowed" and
// "blocked" give their own figures; a status without a row counts 0. A row's
// status is its first label, its count an integer.
StatusTotals TotalsOf(const Rows& rows);

}  // namespace fathomly::api
