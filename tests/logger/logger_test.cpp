/*
 * Runs whole Logger objects against real descriptors (files, pseudo-terminals, a pipe and devices
 * that refuse writes) and reads back the bytes that arrived. Timestamps come from the real clock,
 * so lines are matched by pattern or by a fixed part. A logger settles on the terminal or plain
 * layout at its first written line, unless the process-wide line format overrides that choice.
 * Where a test passes a bare descriptor, its owner is declared before the logger and so outlives
 * it.
 */
#include "logger/logger.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "capture.h"

namespace fathomly::logger {
namespace {

using testing::PseudoTerminal;
using testing::ReadWholeFile;
using testing::StderrCapture;
using testing::TempDir;

utils::UniqueFd OpenAppend(const std::string& path) {
  return utils::UniqueFd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600));
}

TEST(LoggerTest, PlainLayoutOnAFileAndLevelFilter) {
  const TempDir dir;
  const utils::UniqueFd file = OpenAppend(dir / "log");
  Logger logger(file.get());
  logger.SetLevel(Level::kWarning);

  // Below the warning level set above, so nothing is written and the layout stays undecided, which
  // TerminalLayout reports as nullopt.
  logger.Info("hidden");
  EXPECT_EQ(logger.TerminalLayout(), std::nullopt) << "a filtered line must not decide the layout";
  logger.Warnf("retry {} of {}", 1, 3);
  logger.Error("failed", {{"error", "EOF"}});
  EXPECT_EQ(logger.TerminalLayout(), false);

  const std::string written = ReadWholeFile(dir / "log");
  EXPECT_EQ(written.find("hidden"), std::string::npos);
  const std::regex expected(R"(time="[^"]+" level=warning msg="retry 1 of 3"\n)"
                            R"(time="[^"]+" level=error msg=failed error=EOF\n)");
  // regex_match must cover the whole file, so any extra line fails here too.
  EXPECT_TRUE(std::regex_match(written, expected)) << written;
}

TEST(LoggerTest, TerminalLayoutOnATerminal) {
  const PseudoTerminal pty;
  Logger logger(pty.terminal.get());
  logger.Info("hello\n", {{"k", "v w"}});
  EXPECT_EQ(logger.TerminalLayout(), true);
  // The message has 5 characters, so 39 spaces pad it to 44; the two after them are the one
  // closing the message and the one before the field. The terminal turns the newline into \r\n.
  const std::regex expected(
      "\x1b\\[36mINFO\x1b\\[0m\\[\\d{4}\\] hello {39}  \x1b\\[36mk\x1b\\[0m=\"v w\"\r\n");
  const std::string received = pty.Drain();
  EXPECT_TRUE(std::regex_match(received, expected)) << ::testing::PrintToString(received);
}

// The layout chosen at the first line holds after the output changes.
TEST(LoggerTest, LayoutDecidedAtFirstLineIsKept) {
  const TempDir dir;
  const PseudoTerminal pty;
  const utils::UniqueFd file = OpenAppend(dir / "log");

  Logger from_terminal(pty.terminal.get());
  from_terminal.Info("first");
  from_terminal.SetOutput(file.get());
  from_terminal.Info("second");
  // rfind from position 0 can match only at the start, so this is a prefix test: the file begins
  // with the coloured tag.
  EXPECT_EQ(ReadWholeFile(dir / "log").rfind("\x1b[36mINFO\x1b[0m[", 0), 0u);

  Logger from_file(file.get());
  from_file.Info("first");
  from_file.SetOutput(pty.terminal.get());
  // Throws away the line that from_terminal wrote earlier, so that the next Drain returns just
  // what from_file sends.
  pty.Drain();
  from_file.Info("second");
  const std::string received = pty.Drain();
  EXPECT_NE(received.find(" level=info msg=second\r\n"), std::string::npos) << received;
}

TEST(LoggerTest, FailedWriteIsReportedOnStandardErrorAndLoggingGoesOn) {
  const StderrCapture captured;
  const TempDir dir;
  // /dev/full opens normally but fails each write with ENOSPC, which gives the error text expected
  // below.
  utils::UniqueFd full(::open("/dev/full", O_WRONLY));
  ASSERT_TRUE(full.valid());
  const utils::UniqueFd file = OpenAppend(dir / "log");

  Logger logger;
  logger.SetOutputFile(std::move(full), "/dev/full");
  logger.Info("lost");
  logger.SetOutput(file.get());
  logger.Info("kept");

  // The whole of standard error is compared, so the second line, written after the output changed,
  // must not cause a report.
  EXPECT_EQ(captured.Read(), "Failed to write to log, write /dev/full: no space left on device\n");
  EXPECT_NE(ReadWholeFile(dir / "log").find("msg=kept"), std::string::npos);
}

TEST(LoggerTest, FailedWriteNamesTheDescriptorWhenNoNameIsGiven) {
  const StderrCapture captured;
  // Open for reading only, so a write fails with EBADF although the descriptor itself is valid.
  utils::UniqueFd read_only(::open("/dev/null", O_RDONLY));
  Logger logger(read_only.get());
  logger.Error("x");
  EXPECT_EQ(captured.Read(), "Failed to write to log, write /dev/fd/" +
                                 std::to_string(read_only.get()) + ": bad file descriptor\n");
}

// Lines longer than the pipe's atomic write size, written by many threads into
// a non-blocking pipe: each must arrive whole, and none may be lost.
TEST(LoggerTest, LinesFromManyThreadsNeverInterleave) {
  constexpr int kThreads = 8;
  constexpr int kLinesPerThread = 1000;
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const utils::UniqueFd read_end(ends[0]);
  utils::UniqueFd write_end(ends[1]);
  ::fcntl(write_end.get(), F_SETFL, O_NONBLOCK);

  std::string received;
  // Has to run alongside the writers: they send over 48 MB, far more than a pipe holds. Its read
  // end stays blocking, so the loop ends when the last write end is closed.
  std::thread reader([&] {
    char buffer[65536];
    ssize_t count = 0;
    while ((count = ::read(read_end.get(), buffer, sizeof buffer)) > 0) {
      received.append(buffer, static_cast<std::size_t>(count));
    }
  });

  const std::string filler(6000, 'x');
  {
    Logger logger(write_end.get());
    // Declared after the logger and so destroyed first: the jthreads join while the logger they
    // use still exists.
    std::vector<std::jthread> writers;
    for (int t = 0; t < kThreads; ++t) {
      writers.emplace_back([&logger, &filler, t] {
        for (int i = 0; i < kLinesPerThread; ++i) {
          logger.Info(fmt::format("worker {} line {}", t, i), {{"filler", filler}});
        }
      });
    }
  }
  write_end.reset();  // the reader sees the end of the stream
  reader.join();

  const std::regex head_pattern(R"re(time="[^"]+" level=info msg="worker (\d) line (\d+)")re");
  const std::string tail = " filler=" + filler;
  std::vector<int> next_line(kThreads, 0);
  std::istringstream lines(received);
  std::string line;
  int total = 0;
  while (std::getline(lines, line)) {
    ASSERT_TRUE(line.ends_with(tail)) << line.substr(0, 120);
    // Cutting off the 6000 filler characters leaves the regular expression a short head to match.
    const std::string head = line.substr(0, line.size() - tail.size());
    std::smatch match;
    ASSERT_TRUE(std::regex_match(head, match, head_pattern)) << head.substr(0, 120);
    const int thread = std::stoi(match[1]);
    // Each thread's lines must count 0, 1, 2 and so on, so a lost or repeated line shows up here
    // as well.
    EXPECT_EQ(std::stoi(match[2]), next_line[thread]++) << "lines of one thread out of order";
    ++total;
  }
  EXPECT_EQ(total, kThreads * kLinesPerThread);
}

}  // namespace
}  // namespace fathomly::logger

namespace fathomly::logger {
namespace {

// --log.format holds for every logger, a terminal included, until changed.
TEST(LoggerTest, TheProcessLineFormatOverridesTheLayoutChoice) {
  const PseudoTerminal pty;
  Logger json(pty.terminal.get());
  SetLineFormat(LineFormat::kJSON);
  json.Info("hello", {{"k", "v"}});
  SetLineFormat(LineFormat::kLogfmt);
  json.Info("again");
  // The format is shared by the whole process, so without this the tests that follow would lose
  // their automatic layout.
  SetLineFormat(LineFormat::kAuto);
  const std::string received = pty.Drain();
  EXPECT_TRUE(
      std::regex_search(received, std::regex(R"(^\{"time":"[^"]+","level":"info","msg":"hello",)"
                                             R"("k":"v"\}\r\n)")))
      << received;
  EXPECT_TRUE(
      std::regex_search(received, std::regex(R"(\r\ntime="[^"]+" level=info msg=again\r\n$)")))
      << received;
  EXPECT_EQ(ParseLineFormat("json"), LineFormat::kJSON);
  EXPECT_EQ(ParseLineFormat("logfmt"), LineFormat::kLogfmt);
  EXPECT_EQ(ParseLineFormat("JSON"), std::nullopt);
}

}  // namespace
}  // namespace fathomly::logger
