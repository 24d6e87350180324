#pragma once
// The two line layouts shared by every logger, as pure functions: the logger
// decides which one a line gets and supplies the clock readings.
//
// Plain:    time="2025-03-01T08:15:30+08:00" level=info msg="Server is running" key=value
// Terminal: ESC[36mINFOESC[0m[0012] Server is running<padded to 44>  ESC[36mkeyESC[0m=value
// JSON:     {"time":"2025-03-01T08:15:30+08:00","level":"info","msg":"Server is
// running","key":"value"}

#include <chrono>
#include <string>
#include <string_view>

#include "logger/logger.h"

namespace fathomly::logger {

// "INFO", "WARN", ...: the level's name in upper case, cut to four letters.
std::string_view LevelTag(Level level);
// The ANSI colour code of the level's terminal tag and field keys.
int LevelColour(Level level);

// Appends a field value: bare when it holds only ASCII letters, digits and
// - . / _ @ ^ +, nothing when empty, otherwise double-quoted with escapes.
void AppendValue(std::string& out, std::string_view value);
std::string QuoteValue(std::string_view value);

// Local time with whole seconds and the offset from UTC, "Z" for offset 0.
std::string FormatLocalTime(std::chrono::system_clock::time_point when);

std::string FormatPlain(Level level, std::string_view message, const Fields& fields,
                        std::chrono::system_clock::time_point when);
// One JSON object per line, the pairs of the plain layout in its order,
// every value a string; bytes that are not UTF-8 become U+FFFD.
std::string FormatJSON(Level level, std::string_view message, const Fields& fields,
                       std::chrono::system_clock::time_point when);
std::string FormatTerminal(Level level, std::string_view message, const Fields& fields,
                           std::chrono::seconds since_start);

}  // namespace fathomly::logger
