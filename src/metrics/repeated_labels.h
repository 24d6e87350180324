#pragma once
// Rows of one report that would become the same series. The registry refuses
// a series collected twice, and with it the whole scrape; the collector finds
// such rows first, so that only their own report fails. Two rows repeat
// each other when every label value is the same: identical rows, or rows
// whose texts differed only in bytes that decoding replaced with U+FFFD.

#include <cstddef>

#include "api/reports.h"
#include "utils/result.h"

namespace fathomly::metrics {

// A label value is shown in the error up to this many bytes: enough to tell
// which row it was, while a log line stays short however long the API's
// texts are.
inline constexpr std::size_t kShownLabelBytes = 128;

// An error naming the first row whose labels repeat an earlier row's, both
// rows' places (counted from 1) and its labels, each value quoted and cut to
// kShownLabelBytes; success when every row's labels are its own. Only the
// report's label fields count, not the count.
Status CheckDistinctLabels(const api::ReportDefinition& report, const api::Rows& rows);

}  // namespace fathomly::metrics
