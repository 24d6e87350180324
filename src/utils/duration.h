#pragma once
// Duration text in Go's notation: an optional sign, then groups of a decimal
// number (with an optional fraction) and a unit, e.g. "1h30m", "2.5s", "-1.5ms".
// The same parser serves the configuration file, the command line and the
// rate limiter, so that every place reads and reports durations alike.

#include <chrono>
#include <string>
#include <string_view>

#include "utils/result.h"

namespace fathomly::utils {

struct DurationUnits {
  // Also accept "d" (24 hours) and "w" (7 days); the command line does,
  // the configuration file does not.
  bool days_and_weeks = false;
};

// Parses duration text; errors carry Go's texts, e.g.
// `time: invalid duration "x"` or `time: unknown unit "d" in duration "7d"`.
Result<std::chrono::nanoseconds> ParseDuration(std::string_view text, DurationUnits units = {});

// The canonical text of a duration: "0s", "1.5s", "1m30s", "2h0m0s", "1.2ms", "-3µs".
std::string FormatDuration(std::chrono::nanoseconds duration);

}  // namespace fathomly::utils
