#include <array>
#include <string>

#include "logger/logger.h"

namespace fathomly::logger {
namespace {

struct LevelNameEntry {
  std::string_view name;
  Level level;
};

constexpr std::array kAcceptedNames = {
    LevelNameEntry{"panic", Level::Panic},     LevelNameEntry{"fatal", Level::Fatal},
    LevelNameEntry{"error", Level::Error},     LevelNameEntry{"warn", Level::Warning},
    LevelNameEntry{"warning", Level::Warning}, LevelNameEntry{"info", Level::Info},
    LevelNameEntry{"debug", Level::Debug},     LevelNameEntry{"trace", Level::Trace},
};

// Only ASCII letters can lower-case into an accepted name, so the other
// characters may stay as they are.
std::string AsciiLowerCase(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

}  // namespace

std::string_view LevelName(Level level) {
  switch (level) {
    case Level::Panic:
      return "panic";
    case Level::Fatal:
      return "fatal";
    case Level::Error:
      return "error";
    case Level::Warning:
      return "warning";
    case Level::Info:
      return "info";
    case Level::Debug:
      return "debug";
    case Level::Trace:
      return "trace";
  }
  return "unknown";
}

std::optional<Level> ParseLevel(std::string_view text) {
  const std::string lower = AsciiLowerCase(text);
  for (const LevelNameEntry& entry : kAcceptedNames) {
    if (entry.name == lower) return entry.level;
  }
  return std::nullopt;
}

}  // namespace fathomly::logger
