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

constexpr std::array kAcceptedNames = {
    LevelNameEntry{"panic", Level::Panic},     LevelNameEntry{"fatal", Level::Fatal},
    LevelNameEntry{"error", Level::Error},     LevelNameEntry{"warn", Level::Warning},
    LevelNameEntry{"warning", Level::Warning}, LevelNameEntry{"info", Level::Info},
    LevelNameEntry{"debug", Level::Debug},     LevelNameEntry{"trace", Level::Trace},
};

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
  const std::string lower = utils::ToLowerAscii(text);
  for (const LevelNameEntry& entry : kAcceptedNames) {
    if (entry.name == lower) return entry.level;
  }
  return std::nullopt;
}

}  // namespace fathomly::logger
