/*
 * Filters, formats and writes log lines to a file descriptor. Log drops a line by its level, then
 * takes the logger's mutex, picks a layout and writes the whole line before letting go, so threads
 * sharing a logger do not mix their lines. The level and the process-wide line format are atomics,
 * read and set without that mutex; the output and the layout choice are guarded by it.
 */
#include "logger/logger.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "logger/line_format.h"
#include "utils/os_error.h"
#include "utils/result.h"

namespace fathomly::logger {

using utils::PathErrorText;
namespace {

// The static inside the function is set on the first call, so code that runs earlier during
// start-up still gets a valid start time.
std::chrono::steady_clock::time_point ProcessStart() {
  static const auto start = std::chrono::steady_clock::now();
  return start;
}
// Read the clock while the program loads, so that the terminal layout counts
// from the start of the process and not from its first line.
[[maybe_unused]] const auto kProcessStartAtLoad = ProcessStart();

std::chrono::seconds SinceProcessStart() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() -
                                                          ProcessStart());
}

std::string DefaultOutputName(int fd) {
  if (fd == 1) return "/dev/stdout";
  if (fd == 2) return "/dev/stderr";
  return "/dev/fd/" + std::to_string(fd);
}

// Waits until a non-blocking output can take more bytes.
void WaitUntilWritable(int fd) {
  pollfd wanted{fd, POLLOUT, 0};
  while (::poll(&wanted, 1, -1) < 0 && errno == EINTR) {
  }
}

// A short write keeps the rest for the next round: 60 of 100 bytes taken leaves 40. An interrupted
// call (EINTR) is simply tried again.
Status WriteAll(int fd, std::string_view data, std::string_view name) {
  while (!data.empty()) {
    const ssize_t written = ::write(fd, data.data(), data.size());
    if (written > 0) {
      data.remove_prefix(static_cast<std::size_t>(written));
    } else if (written == 0) {
      return Error{fmt::format("write {}: unexpected EOF", name)};
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // Waits without a time limit, and Log holds its mutex meanwhile, so other threads logging
      // there wait too.
      WaitUntilWritable(fd);
    } else if (errno != EINTR) {
      return Error{PathErrorText("write", name, errno)};
    }
  }
  return {};
}

// Goes straight to standard error: the logger that failed cannot carry it.
void ReportWriteFailure(const Error& error) {
  const std::string report = fmt::format("Failed to write to log, {}\n", error.message);
  [[maybe_unused]] const Status ignored = WriteAll(2, report, "/dev/stderr");
}

std::atomic<LineFormat> line_format{LineFormat::kAuto};

}  // namespace

std::optional<LineFormat> ParseLineFormat(std::string_view text) {
  if (text == "logfmt") return LineFormat::kLogfmt;
  if (text == "json") return LineFormat::kJSON;
  return std::nullopt;
}

void SetLineFormat(LineFormat format) { line_format.store(format); }

LineFormat GetLineFormat() { return line_format.load(); }

Logger::Logger() : Logger(2) {}

Logger::Logger(int fd)
    : level_(static_cast<int>(Level::kInfo)), fd_(fd), output_name_(DefaultOutputName(fd)) {}

void Logger::SetLevel(Level level) { level_.store(static_cast<int>(level)); }

Level Logger::GetLevel() const { return static_cast<Level>(level_.load()); }

// A lower number is more severe: at info (4), warning (3) passes and debug (5) does not.
bool Logger::Enabled(Level level) const { return static_cast<int>(level) <= level_.load(); }

void Logger::SetOutput(int fd) { SetOutput(fd, DefaultOutputName(fd)); }

void Logger::SetOutput(int fd, std::string name) {
  const std::lock_guard lock(mutex_);
  // Passing the owned file's own descriptor again keeps it open; another one closes that file.
  if (fd != owned_file_.get()) owned_file_.reset();
  fd_ = fd;
  output_name_ = std::move(name);
}

void Logger::SetOutputFile(UniqueFd file, std::string name) {
  const std::lock_guard lock(mutex_);
  // Read before the move, which hands the descriptor over to owned_file_.
  fd_ = file.get();
  owned_file_ = std::move(file);
  output_name_ = std::move(name);
}

std::optional<bool> Logger::TerminalLayout() const {
  const std::lock_guard lock(mutex_);
  return terminal_;
}

void Logger::Log(Level level, std::string_view message, const Fields& fields) {
  if (!Enabled(level)) return;
  // Taken before the lock, so the line carries the time of the call and not the end of a wait for
  // other threads.
  const auto now = std::chrono::system_clock::now();
  const std::lock_guard lock(mutex_);
  std::string line;
  switch (GetLineFormat()) {
    case LineFormat::kJSON:
      line = FormatJSON(level, message, fields, now);
      break;
    case LineFormat::kLogfmt:
      line = FormatPlain(level, message, fields, now);
      break;
    case LineFormat::kAuto:
      // The terminal is asked about once; later lines reuse the answer, even after the output
      // changes.
      if (!terminal_) terminal_ = ::isatty(fd_) == 1;
      line = *terminal_ ? FormatTerminal(level, message, fields, SinceProcessStart())
                        : FormatPlain(level, message, fields, now);
      break;
  }
  if (const Status written = WriteAll(fd_, line, output_name_); !written) {
    // Logging this through the same logger would lock the mutex already held here.
    ReportWriteFailure(written.error());
  }
}

}  // namespace fathomly::logger
