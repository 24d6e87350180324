#pragma once
// Decoding of an analytics answer into the rows of its report.
//
// A body must hold exactly one JSON value. null is an empty report; an object
// gives the rows of its member "data" (an array of rows, or null); anything
// else fails. A row fills the label fields and the count its report
// definition names. Member names match in any letter case, a later duplicate
// wins, null leaves a field at its zero value, texts are repaired to valid
// UTF-8, and a value of the wrong kind anywhere fails the whole answer: a
// caller never sees a partly decoded report.

#include <string_view>

#include "api/reports.h"
#include "utils/result.h"

namespace fathomly::api {

Result<Rows> DecodeRows(const ReportDefinition& report, std::string_view body);

}  // namespace fathomly::api
