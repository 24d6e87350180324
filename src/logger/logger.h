#pragma once
// Structured loggers: levels, fields, the plain key=value layout and the
// coloured terminal layout, the standard logger and the file logger.
//
// Messages are formatted with {fmt} ("{}" placeholders); the fixed texts of
// the system are written exactly as they read, e.g.
//   logger::Standard().Infof("Server is running on {}", address);
//   logger::Standard().Error("Failed to write healthz response to client",
//                            {{"method", method}, {"path", path}, {"error", err}});

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utils/unique_fd.h"

namespace fathomly::logger {

using UniqueFd = utils::UniqueFd;

// From the most severe to the least; a logger writes a line when the line's
// level is at least as severe as its own (numerically not greater).
enum class Level : int { kPanic = 0, kFatal, kError, kWarning, kInfo, kDebug, kTrace };

// The layout of every logger's lines, for the whole process (--log.format).
enum class LineFormat {
  kAuto,    // each logger's first line decides: terminal on a terminal, else plain
  kLogfmt,  // always the plain key=value layout
  kJSON,    // one JSON object per line
};
// "logfmt" or "json".
std::optional<LineFormat> ParseLineFormat(std::string_view text);
// Set once at start-up, before the lines it should apply to; kAuto until then.
void SetLineFormat(LineFormat format);
LineFormat GetLineFormat();

// Name in log lines: "panic" ... "warning" ... "trace".
std::string_view LevelName(Level level);
// Accepts the names of the level table in any letter case, "warn" too.
std::optional<Level> ParseLevel(std::string_view text);

// A field attached to a line; values are already in their text form.
struct Field {
  std::string key;
  std::string value;
};
using Fields = std::vector<Field>;

// Where a logger writes: a file descriptor (2 for standard error, or an open
// log file). A descriptor given to SetOutput stays its caller's; a file given
// to SetOutputFile belongs to the logger. The file logger is never destroyed,
// so its log file stays open until the process ends.
class Logger {
 public:
  Logger();                 // standard error, level info
  explicit Logger(int fd);  // level info
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  void SetLevel(Level level);
  Level GetLevel() const;
  // Writes to fd from now on; name is the output's name in a write error
  // ("/dev/stderr" for 2, "/dev/stdout" for 1, "/dev/fd/N" otherwise).
  void SetOutput(int fd);
  void SetOutput(int fd, std::string name);
  // Writes to file from now on and keeps it open as long as the logger lives
  // or until the output changes again.
  void SetOutputFile(UniqueFd file, std::string name);
  bool Enabled(Level level) const;
  // Whether the lines use the terminal layout; empty until the first line
  // decides it.
  std::optional<bool> TerminalLayout() const;

  void Log(Level level, std::string_view message, const Fields& fields = {});

  void Error(std::string_view message, const Fields& fields = {}) {
    Log(Level::kError, message, fields);
  }
  void Warn(std::string_view message, const Fields& fields = {}) {
    Log(Level::kWarning, message, fields);
  }
  void Info(std::string_view message, const Fields& fields = {}) {
    Log(Level::kInfo, message, fields);
  }

  template <typename... Args>
  void Logf(Level level, fmt::format_string<Args...> format, Args&&... args) {
    if (Enabled(level)) Log(level, fmt::format(format, std::forward<Args>(args)...));
  }
  template <typename... Args>
  void Errorf(fmt::format_string<Args...> format, Args&&... args) {
    Logf(Level::kError, format, std::forward<Args>(args)...);
  }
  template <typename... Args>
  void Warnf(fmt::format_string<Args...> format, Args&&... args) {
    Logf(Level::kWarning, format, std::forward<Args>(args)...);
  }
  template <typename... Args>
  void Infof(fmt::format_string<Args...> format, Args&&... args) {
    Logf(Level::kInfo, format, std::forward<Args>(args)...);
  }

 private:
  std::atomic<int> level_;
  mutable std::mutex mutex_;      // held while a line is formatted and written
  int fd_ = 2;                    // guarded by mutex_
  std::string output_name_;       // guarded by mutex_
  UniqueFd owned_file_;           // guarded by mutex_; the output when it is a file we opened
  std::optional<bool> terminal_;  // layout chosen at the first line; guarded by mutex_
};

// The process-wide standard logger: standard error, level info.
Logger& Standard();

// The log section of the configuration record.
struct Config {
  std::string level = "info";
  std::string log_path = "/var/log/corvane/fathomly.log";
  // The file's keys maxsize and maxage are checked when the file is read and
  // then dropped: the log file is never rotated, so nothing here holds them.
};

Config NewConfig(std::string level, std::string log_path);

// The file logger: created on first use (standard error, level info).
Logger& FileLogger();
void InitDefaultLog();
void Init(const Config& config);
// What Init does to the file logger, done to the given logger.
void Init(Logger& logger, const Config& config);
void LogInfo(std::string_view message);

}  // namespace fathomly::logger
