#pragma once
// Decoding of an analytics answer into the rows of its report.
//
// A body must hold exactly one JSON value. null is an empty report; an object
// gives the rows of its member "data" (an array of rows, or null); anything
// else fails. A row fills the label fields and the count its report
// definition names. Member names match in any letter case, a later duplicate
// wins, null leaves a field at its zero value, texts are repaired to valid
// UTF-8, and a value of the wrong kind anywhere fails the whole answer: a
// caller never sees a partly decoded report. An answer of more than
// kMaxReportRows rows fails as soon as the row after the last one allowed
// begins, so that no answer holds more rows than that in memory.

#include <cstddef>
#include <string_view>

#include "api/reports.h"
#include "utils/result.h"

namespace fathomly::api {

// The most rows one report's answer may hold. The query asks for 100 and the
// API's largest page is 500; 1,000 leaves room for both, yet bounds what one
// answer costs: a 4 MiB answer holds 1.4 million empty rows "{}", each a
// row, a sample and a line of the answer.
inline constexpr std::size_t kMaxReportRows = 1000;

Result<Rows> DecodeRows(const ReportDefinition& report, std::string_view body);

}  // namespace fathomly::api
