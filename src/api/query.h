#pragma once
// The query part of an API request and its form-style encoding, and the
// escaping of a value that makes up one segment of a request's path.

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/result.h"

namespace fathomly::api {

// Parameter name to its values, in the order they are sent.
using QueryParams = std::map<std::string, std::vector<std::string>>;

// Percent-encodes as an HTML form does: a space becomes "+", every byte but
// ASCII letters, digits, "-", "_", "." and "~" becomes "%XX" (upper case).
std::string FormEscape(std::string_view text);

// Percent-encodes text as one path segment: every byte but ASCII letters,
// digits, "-", "_", "." and "~" becomes "%XX" (upper case), so nothing in it
// can end the segment, the path or start a query. A segment of dots only has
// its dots encoded as well: "." and ".." would otherwise walk the path.
std::string PathSegmentEscape(std::string_view text);

// "name=value" pairs joined by "&", names in ascending byte order, the values
// of one name in their order.
std::string EncodeQuery(const QueryParams& params);

// The "from" every report request has always carried. The API reads "from"
// as a date, and a bare number as Unix time: this one is
// 1970-01-02T00:00:00Z, so the reports cover all the profile's logs the API
// keeps, not one day.
inline constexpr std::string_view kFixedFrom = "86400";

// Where the reports start: a fixed length of time back from each request, or
// kFixedFrom when no length is set.
struct QueryWindow {
  using WallClock = std::function<std::chrono::system_clock::time_point()>;

  std::optional<std::chrono::nanoseconds> length;
  WallClock now = &std::chrono::system_clock::now;  // tests give one of their own
};

// The "from" of a request made now: kFixedFrom without a length; otherwise
// the Unix time in whole seconds of now minus the length (rounded down, and
// never before the epoch).
std::string FromParameter(const QueryWindow& window);

// The query every report request carries: "from" (kFixedFrom unless given)
// and "limit" = "100", then the first value of each extra parameter appended
// to the values of its name (nothing is replaced). An extra name without
// values adds nothing.
QueryParams RequestQuery(const QueryParams& extra, std::string_view from = kFixedFrom);

// The url with its query replaced by the given encoded query (any query it
// or fragment it carried is dropped). Fails when url is not a valid
// absolute URL.
Result<std::string> WithQuery(const std::string& url, const std::string& query);

}  // namespace fathomly::api
