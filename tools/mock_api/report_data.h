#pragma once
// The mock's default answers: believable analytics of a household profile,
// the same on every run.

#include <cstddef>
#include <string>
#include <string_view>

namespace fathomly::mock {

// True when name is the path segment of a report (api/reports.h).
bool IsReport(std::string_view name);

// The JSON answer of a report, {"data":[...],"meta":{...}}, its rows named
// by the report's definition. list_rows is the
// number of rows of the list reports (domains, devices, destinations); the
// others have the rows their subject allows.
std::string DefaultBody(std::string_view report, std::size_t list_rows);

}  // namespace fathomly::mock
