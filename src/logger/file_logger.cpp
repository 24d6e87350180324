#include <new>

#include "logger/log_file.h"
#include "logger/logger.h"

namespace fathomly::logger {
namespace {

// Holds a process-wide logger that is never destroyed: threads still running
// while the process exits may log, and the log file stays open until the
// process ends.
class EverLastingLogger {
 public:
  EverLastingLogger() { ::new (static_cast<void*>(storage_)) Logger(); }
  Logger& get() { return *std::launder(reinterpret_cast<Logger*>(storage_)); }

 private:
  alignas(Logger) unsigned char storage_[sizeof(Logger)];
};

}  // namespace

Logger& Standard() {
  static EverLastingLogger standard;
  return standard.get();
}

Logger& FileLogger() {
  static EverLastingLogger file_logger;
  return file_logger.get();
}

Config NewConfig(std::string level, std::string log_path) {
  return Config{std::move(level), std::move(log_path)};
}

void InitDefaultLog() { FileLogger(); }

void Init(const Config& config) { Init(FileLogger(), config); }

void Init(Logger& logger, const Config& config) {
  const std::optional<Level> level = ParseLevel(config.level);
  // Written under the level the logger has before this set-up.
  if (!level) logger.Warnf("Invalid log level: {}, using default: info", config.level);
  logger.SetLevel(level.value_or(Level::kInfo));

  if (config.log_path.empty()) return;
  if (const std::optional<std::string> directory = LogDirectory(config.log_path)) {
    if (const Status created = CreateMissingDirectory(*directory); !created) {
      logger.Warnf("Failed to create log directory: {}", created.error().message);
    }
  }
  Result<UniqueFd> file = OpenForAppend(config.log_path);
  if (!file) {
    logger.Warnf("Failed to open log file: {}, using stderr", file.error().message);
    return;
  }
  // The file is never rotated, trimmed or reopened.
  logger.SetOutputFile(std::move(file).value(), config.log_path);
}

void LogInfo(std::string_view message) { FileLogger().Info(message); }

}  // namespace fathomly::logger
