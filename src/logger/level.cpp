/*
 * Converts between Level values and their text, LevelName through a switch and ParseLevel through
 * a scan of one table, so that each name LevelName gives for an enumerator parses back to the same
 * level.
 */
#include <array>
#include <string>

#include "logger/logger.h"
#include "utils/ascii.h"

namespace fathomly::logger {
namespace {

struct LevelNameEntry {
  std::string_view name;
  Level level;
};

// Two entries lead to kWarning, so "warn" and "warning" both parse, while LevelName gives only
// "warning".
constexpr std::array kAcceptedNames = {
    LevelNameEntry{"panic", Level::kPanic},     LevelNameEntry{"fatal", Level::kFatal},
    LevelNameEntry{"error", Level::kError},     LevelNameEntry{"warn", Level::kWarning},
    LevelNameEntry{"warning", Level::kWarning}, LevelNameEntry{"info", Level::kInfo},
    LevelNameEntry{"debug", Level::kDebug},     LevelNameEntry{"trace", Level::kTrace},
};

}  // namespace

std::string_view LevelName(Level level) {
  switch (level) {
    case Level::kPanic:
      return "panic";
    case Level::kFatal:
      return "fatal";
    case Level::kError:
      return "error";
    case Level::kWarning:
      return "warning";
    case Level::kInfo:
      return "info";
    case Level::kDebug:
      return "debug";
    case Level::kTrace:
      return "trace";
  }
  // Reached only by a value outside the enumerators, such as one cast from an int.
  return "unknown";
}

std::optional<Level> ParseLevel(std::string_view text) {
  // Table names are lower case, so "WARN" must become "warn" before the exact comparison.
  const std::string lower = utils::ToLowerAscii(text);
  for (const LevelNameEntry& entry : kAcceptedNames) {
    if (entry.name == lower) return entry.level;
  }
  return std::nullopt;
}

}  // namespace fathomly::logger
