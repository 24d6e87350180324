/*
 * Runs Init with pairs of level text and log path, then checks the level the logger ends up with,
 * the directories and file that appear, and the exact lines that reach standard error. Tests that
 * check standard error redirect descriptor 2 into a temporary file before they create the logger,
 * so the warnings Init writes can be read back. Time values are cut from the plain lines before
 * comparison. The local loggers keep the tests apart, while the last test works on the logger
 * shared by the whole process.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>

#include "capture.h"
#include "logger/log_file.h"
#include "logger/logger.h"
#include "support/test_names.h"

namespace fathomly::logger {
namespace {

using namespace std::chrono_literals;
using testing::ReadWholeFile;
using testing::ScopedUmask;
using testing::StderrCapture;
using testing::TempDir;

// A path under /proc: its directory can never be created, and the open fails.
constexpr const char* kUnwritablePath = "/proc/fathomly-missing/logs/fathomly.log";

mode_t PermissionsOf(const std::string& path) {
  // Zeroed so that a failed stat yields mode 0 instead of an indeterminate value.
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  // Drops the file type bits and keeps the permission, set-id and sticky bits: a regular file's
  // 0100640 becomes 0640.
  return status.st_mode & 07777;
}

// The plain lines of a text without their time values.
std::string WithoutTimes(const std::string& text) {
  // The pattern takes the space after the closing quote too, so a stripped line starts directly at
  // "level=". Every match is replaced, which lets one call clean a text of several lines.
  static const std::regex time_value(R"(time="[^"]+" )");
  return std::regex_replace(text, time_value, "");
}

Config LogConfig(std::string level, std::string path) {
  return NewConfig(std::move(level), std::move(path));
}

TEST(NewConfigTest, HoldsTheValuesInOrder) {
  const Config config = NewConfig("debug", "/tmp/x.log");
  EXPECT_EQ(config.level, "debug");
  EXPECT_EQ(config.log_path, "/tmp/x.log");
}

// No directory is reported when the path has no slash or its only slash is the leading one. Only
// the last slash is cut off, so "a//b.log" gives "a/", and a trailing slash as in "logs/" gives
// "logs".
TEST(LogDirectoryTest, PartBeforeTheLastSlash) {
  const std::pair<std::string_view, std::optional<std::string>> table[] = {
      {"fathomly.log", std::nullopt},
      {"/fathomly.log", std::nullopt},
      {"", std::nullopt},
      {"logs/fathomly.log", "logs"},
      {"/var/log/corvane/fathomly.log", "/var/log/corvane"},
      {"a//b.log", "a/"},
      {"logs/", "logs"},
  };
  for (const auto& [path, directory] : table) EXPECT_EQ(LogDirectory(path), directory) << path;
}

struct LevelCase {
  std::string text;
  Level expected;
  std::string warning;  // without its time value; empty when none is written
};

class InitLevelTest : public ::testing::TestWithParam<LevelCase> {};

TEST_P(InitLevelTest, SetsLevelOrWarnsAndUsesInfo) {
  const StderrCapture captured;
  Logger logger;
  // With an empty path no file warning is expected, so the captured text must be the level warning
  // alone or nothing.
  Init(logger, LogConfig(GetParam().text, ""));
  EXPECT_EQ(logger.GetLevel(), GetParam().expected);
  EXPECT_EQ(WithoutTimes(captured.Read()), GetParam().warning);
}

INSTANTIATE_TEST_SUITE_P(
    Levels, InitLevelTest,
    ::testing::Values(
        LevelCase{"WARNING", Level::kWarning, ""}, LevelCase{"Warn", Level::kWarning, ""},
        LevelCase{"warn", Level::kWarning, ""}, LevelCase{"ERROR", Level::kError, ""},
        LevelCase{"verbose", Level::kInfo,
                  "level=warning msg=\"Invalid log level: verbose, using default: info\"\n"},
        LevelCase{"", Level::kInfo,
                  "level=warning msg=\"Invalid log level: , using default: info\"\n"}),
    [](const ::testing::TestParamInfo<LevelCase>& info) {
      // GoogleTest requires parameter names that are unique, not empty and free of punctuation;
      // the raw text "" would not qualify, so it goes through NameOf.
      return fathomly::testing::NameOf(info.param.text);
    });

// The invalid-level warning obeys the level the logger had before Init.
TEST(InitTest, InvalidLevelWarningUsesThePreviousLevel) {
  const StderrCapture captured;
  Logger logger;
  // A warning is less severe than error, so the complaint about "verbose" is suppressed, yet the
  // level must still fall back to info.
  logger.SetLevel(Level::kError);
  Init(logger, LogConfig("verbose", ""));
  EXPECT_EQ(logger.GetLevel(), Level::kInfo);
  EXPECT_EQ(captured.Read(), "");
}

TEST(InitTest, CreatesMissingDirectoriesAndFileLessTheUmask) {
  const TempDir dir;
  // Mask 027 takes write from the group and everything from others: 0777 becomes 0750 and 0666
  // becomes 0640, the modes expected below.
  const ScopedUmask mask(027);
  const StderrCapture captured;
  Logger logger;
  Init(logger, LogConfig("info", dir / "a/b/c/fathomly.log"));
  logger.Info("Shutting down server...");

  for (const char* directory : {"a", "a/b", "a/b/c"}) {
    EXPECT_EQ(PermissionsOf(dir / directory), 0750u) << directory;
  }
  EXPECT_EQ(PermissionsOf(dir / "a/b/c/fathomly.log"), 0640u);
  EXPECT_EQ(WithoutTimes(ReadWholeFile(dir / "a/b/c/fathomly.log")),
            "level=info msg=\"Shutting down server...\"\n");
  EXPECT_EQ(captured.Read(), "") << "with the file open nothing goes to standard error";
}

TEST(InitTest, DirectoryAsPathWarnsAndStaysOnStandardError) {
  const TempDir dir;
  const StderrCapture captured;
  Logger logger;
  // The path's parent already exists, so only the open fails and a single warning comes before the
  // ordinary line.
  Init(logger, LogConfig("info", dir.path()));
  logger.Info("still here");
  EXPECT_EQ(WithoutTimes(captured.Read()), "level=warning msg=\"Failed to open log file: open " +
                                               dir.path() +
                                               ": is a directory, using stderr\"\n"
                                               "level=info msg=\"still here\"\n");
}

TEST(InitTest, UnwritablePathWarnsTwiceInOrder) {
  const StderrCapture captured;
  Logger logger;
  // The mkdir warning names the first component that cannot be made, not the whole directory. The
  // open is still attempted afterwards and gives the second warning with the full path.
  Init(logger, LogConfig("warn", kUnwritablePath));
  EXPECT_EQ(WithoutTimes(captured.Read()),
            "level=warning msg=\"Failed to create log directory: mkdir /proc/fathomly-missing: no "
            "such file or directory\"\n"
            "level=warning msg=\"Failed to open log file: open " +
                std::string(kUnwritablePath) + ": no such file or directory, using stderr\"\n");
}

TEST(InitTest, LevelErrorWithUnwritablePathWritesNoWarning) {
  const StderrCapture captured;
  Logger logger;
  // A new logger does let warnings through, as the level cases above show, so silence here means
  // Init applies the new level before it touches the directory or the file.
  Init(logger, LogConfig("error", kUnwritablePath));
  EXPECT_EQ(captured.Read(), "");
  // Shows that the logger still writes to standard error after the silent failure.
  logger.Error("on stderr");
  EXPECT_EQ(WithoutTimes(captured.Read()), "level=error msg=\"on stderr\"\n");
}

// Switches the current directory of the whole process and restores it on destruction. Declare it
// after the TempDir it enters, so that the process has left the directory before it is removed.
class WorkingDirectory {
 public:
  explicit WorkingDirectory(const std::string& path) : saved_(std::filesystem::current_path()) {
    std::filesystem::current_path(path);
  }
  ~WorkingDirectory() { std::filesystem::current_path(saved_); }

 private:
  std::filesystem::path saved_;
};

TEST(InitTest, BareFileNameOpensInTheWorkingDirectory) {
  const TempDir dir;
  const WorkingDirectory cwd(dir.path());
  const StderrCapture captured;
  Logger logger;
  Init(logger, LogConfig("info", "fathomly.log"));
  logger.Info("bare");
  // A message of one word is written without quotes, unlike the messages with spaces in the other
  // tests.
  EXPECT_EQ(WithoutTimes(ReadWholeFile(dir / "fathomly.log")), "level=info msg=bare\n");
  EXPECT_EQ(captured.Read(), "");
}

TEST(InitTest, SecondRunAppendsToTheSameFile) {
  const TempDir dir;
  const std::string path = dir / "logs/fathomly.log";
  {
    // The inner scope destroys the first logger before the second opens the path, as two separate
    // runs would. The first line survives only if opening does not truncate the file.
    Logger first_run;
    Init(first_run, LogConfig("info", path));
    first_run.Info("first run");
  }
  Logger second_run;
  Init(second_run, LogConfig("info", path));
  second_run.Info("second run");
  EXPECT_EQ(WithoutTimes(ReadWholeFile(path)),
            "level=info msg=\"first run\"\nlevel=info msg=\"second run\"\n");
}

// A logger whose first line went to a terminal keeps the terminal layout in
// the file that Init opens afterwards.
TEST(InitTest, FileAfterTerminalKeepsTerminalLayout) {
  const TempDir dir;
  const testing::PseudoTerminal pty;
  Logger logger(pty.terminal.get());
  // The invalid level is deliberate: its warning is the line that reaches the terminal before the
  // file is opened.
  Init(logger, LogConfig("verbose", dir / "fathomly.log"));
  logger.Info("Shutting down server...");
  EXPECT_NE(pty.Drain().find("WARN\x1b[0m["), std::string::npos);
  const std::string written = ReadWholeFile(dir / "fathomly.log");
  // rfind with position 0 can match only at the very start, so this is a prefix check.
  EXPECT_EQ(written.rfind("\x1b[36mINFO\x1b[0m[", 0), 0u) << written;
  EXPECT_NE(written.find("] Shutting down server..."), std::string::npos) << written;
}

// The process-wide file logger: created once, configured by Init, written by
// LogInfo, and silent for info once its level is warning.
TEST(FileLoggerTest, LogInfoGoesToTheConfiguredFileOnly) {
  const TempDir dir;
  const StderrCapture captured;
  InitDefaultLog();
  Logger& file_logger = FileLogger();
  EXPECT_EQ(&file_logger, &FileLogger());
  EXPECT_EQ(file_logger.GetLevel(), Level::kInfo);

  // This overload takes no logger and configures the shared one, which LogInfo then writes
  // through.
  Init(LogConfig("info", dir / "fathomly.log"));
  LogInfo("Shutting down server...");
  file_logger.SetLevel(Level::kWarning);
  LogInfo("not written");

  EXPECT_EQ(WithoutTimes(ReadWholeFile(dir / "fathomly.log")),
            "level=info msg=\"Shutting down server...\"\n");
  EXPECT_EQ(captured.Read(), "");
}

}  // namespace
}  // namespace fathomly::logger
