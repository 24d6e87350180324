#pragma once
// The mock's default answers: believable analytics of a household profile,
// the same on every run.

#include <cstddef>
#include <string>
#include <string_view>

namespace fathomly::mock {

// True when name is the path segment of a report (api/reports.h).
bool IsReport(std::string_view name);

// Every report's path segment with its own query, if any, one a line in the
// order a scrape calls them ("status", ..., "destinations?type=countries"):
// what benchmark scripts ask the mock for, so that they call what the
// exporter calls.
std::string ReportList();

// The JSON answer of a report for a profile, {"data":[...],"meta":{...}},
// its rows named by the report's definition. list_rows is the number of rows
// of the list reports (domains, devices, destinations); the others have the
// rows their subject allows, and a report without data of its own here a few
// rows made from its members' names. Every profile has the same rows with counts of
// its own: each count is scaled by a factor between 0.5 and 1.5 drawn from
// the profile ID, so two profiles' figures can be told apart. status is the
// request's "status" parameter ("" without one): the domains report answers
// with its blocked domains for "blocked" and with every domain queried
// otherwise, as the API does.
std::string DefaultBody(std::string_view report, std::string_view profile, std::string_view status,
                        std::size_t list_rows);

}  // namespace fathomly::mock
