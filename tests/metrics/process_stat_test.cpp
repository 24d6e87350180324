// Reading /proc: the stat line's fields counted from the last ')', whole
// small files and directory entries.

#include "metrics/process_stat.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <string>

#include "support/process.h"

namespace fathomly::metrics {

// Where GoogleTest finds it for the messages of failed comparisons.
void PrintTo(const ProcessStat& stat, std::ostream* out) {
  *out << "{utime " << stat.user_ticks << ", stime " << stat.system_ticks << ", starttime "
       << stat.start_ticks << ", vsize " << stat.virtual_bytes << ", rss " << stat.resident_pages
       << "}";
}

namespace {

// Fields 25 to 52 of a real stat line: they follow rss and are not read.
constexpr char kTail[] =
    " 18446744073709551615 94626704318464 94626704338345 140722715347200 0 0 0 0 0 0 0 0 0 17 1 "
    "0 0 0 0 0 94626704354352 94626704355968 94627145621504 140722715351691 140722715351711 "
    "140722715351711 140722715353067 0\n";

// Fields 3 to 24 with utime 250, stime 125, starttime 4321, vsize 123456789
// and rss 2048.
constexpr char kFields[] =
    "S 1 14612 14612 0 -1 4194304 100 0 0 0 250 125 0 0 20 0 9 0 4321 "
    "123456789 2048";

// What ParseProcessStat must draw from kFields. With "S" as the first word after the name, utime
// is the 12th word, stime the 13th, starttime the 20th, vsize the 21st and rss the 22nd. The
// neighbours of each figure differ from it, so a count that is off by one gives a wrong value and
// not the same one by chance: a word early, utime would read 0, and a word late 125.
const ProcessStat kFieldsStat{.user_ticks = 250,
                              .system_ticks = 125,
                              .start_ticks = 4321,
                              .virtual_bytes = 123456789,
                              .resident_pages = 2048};

// A name may itself hold spaces and parentheses, so only the last ')' marks where the counted
// fields begin. In the line starting "9 (x) R 1 2", counting from the first ')' would take R as
// field 3 and so 11 as utime, where 250 is right.
TEST(ParseProcessStat, CountsFieldsFromTheLastClosingParenthesis) {
  struct Case {
    const char* name;
    std::string line;
    std::optional<ProcessStat> expected;
  };
  const std::string fields = kFields;
  // Lines with a value may stop right after rss, with or without a newline, since nothing behind
  // it is needed. The largest figures are the top of their ranges: 2^64 - 1 for utime and vsize,
  // 2^63 - 1 for rss. One more in vsize, 18446744073709551616, must give nullopt and not wrap to
  // 0. A newline ends the line, so fields behind it do not count.
  const Case cases[] = {
      {"plain name", "14612 (fathomly) " + fields + kTail, kFieldsStat},
      {"name with spaces", "7 (my exporter 2) " + fields + kTail, kFieldsStat},
      {"name holding ') ('", "8 (a) (b) " + fields + kTail, kFieldsStat},
      {"name that looks like fields", "9 (x) R 1 2 3 4 5 6 7 8 9 10 11 12) " + fields + kTail,
       kFieldsStat},
      {"name ending in ')'", "10 (evil)) " + fields + kTail, kFieldsStat},
      {"empty name", "11 () " + fields + kTail, kFieldsStat},
      {"line ending at rss", "12 (fathomly) " + fields + "\n", kFieldsStat},
      {"line ending at rss without a newline", "12 (fathomly) " + fields, kFieldsStat},
      {"largest figures",
       "13 (big) S 1 1 1 0 -1 0 0 0 0 0 18446744073709551615 0 0 0 20 0 1 0 0 "
       "18446744073709551615 9223372036854775807" +
           std::string(kTail),
       ProcessStat{.user_ticks = 18446744073709551615u,
                   .virtual_bytes = 18446744073709551615u,
                   .resident_pages = 9223372036854775807}},
      {"no parentheses", "14 fathomly " + fields + kTail, std::nullopt},
      {"cut short before rss",
       "15 (fathomly) S 1 14612 14612 0 -1 4194304 100 0 0 0 250 125 0 0 20 0 9 0 4321 123456789\n",
       std::nullopt},
      {"fields on the next line", "16 (fathomly)\n" + fields + kTail, std::nullopt},
      {"a word where utime stands",
       "17 (fathomly) S 1 14612 14612 0 -1 4194304 100 0 0 0 lots 125 0 0 20 0 9 0 4321 "
       "123456789 2048" +
           std::string(kTail),
       std::nullopt},
      {"negative stime",
       "18 (fathomly) S 1 14612 14612 0 -1 4194304 100 0 0 0 250 -125 0 0 20 0 9 0 4321 "
       "123456789 2048" +
           std::string(kTail),
       std::nullopt},
      {"vsize beyond 64 bits",
       "19 (fathomly) S 1 14612 14612 0 -1 4194304 100 0 0 0 250 125 0 0 20 0 9 0 4321 "
       "18446744073709551616 2048" +
           std::string(kTail),
       std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both sides are optionals, so this fails on a wrong figure, on a line refused by mistake and
    // on a bad line that was accepted.
    EXPECT_EQ(ParseProcessStat(c.line), c.expected);
  }
}

// Uses the running kernel's own format in place of written samples. The line has to be shorter
// than the 1024 bytes of the buffer, because ReadSmallFile gives nullopt for a file that fills it.
TEST(ParseProcessStat, ReadsThisProcesssOwnLine) {
  std::array<char, 1024> buffer;
  const auto line = ReadSmallFile("/proc/self/stat", buffer);
  ASSERT_TRUE(line.has_value());
  const auto stat = ParseProcessStat(*line);
  ASSERT_TRUE(stat.has_value()) << *line;
  // Linux counts starttime in clock ticks since boot, so 0 here would point to a neighbouring
  // field having been read.
  EXPECT_GT(stat->start_ticks, 0u);
  // Some environments write 0 for the memory fields. There the parser has to pass the 0 on as a
  // value and not refuse the line.
  if (testing::ProcStatReportsMemory()) {
    EXPECT_GT(stat->resident_pages, 0);
    EXPECT_GT(stat->virtual_bytes, 0u);
  } else {
    EXPECT_EQ(stat->virtual_bytes, 0u) << "the line says 0";
  }
}

// The sizes lie around the 16 bytes of the buffer: 9 bytes fit, 0 bytes give an empty string, and
// 16 bytes are refused although all of them were there. An empty file and a missing one stay
// distinguishable, as "" and nullopt.
TEST(ReadSmallFile, ReadsAWholeFileThatFitsAndNothingElse) {
  testing::TempDir dir;
  const auto small = dir.Write("small", "12 (x) S\n");
  const auto empty = dir.Write("empty", "");
  const auto exact = dir.Write("exact", std::string(16, 'x'));
  std::array<char, 16> buffer;
  EXPECT_EQ(ReadSmallFile(small.c_str(), buffer), "12 (x) S\n");
  EXPECT_EQ(ReadSmallFile(empty.c_str(), buffer), "");
  EXPECT_EQ(ReadSmallFile(exact.c_str(), buffer), std::nullopt)
      << "a file that fills the buffer may go on";
  EXPECT_EQ(ReadSmallFile((dir.path() / "missing").c_str(), buffer), std::nullopt);
}

TEST(CountDirectoryEntries, CountsEntriesButNotDotAndDotDot) {
  testing::TempDir dir;
  std::filesystem::create_directory(dir.path() / "empty");
  std::filesystem::create_directory(dir.path() / "three");
  dir.Write("three/a", "");
  dir.Write("three/b", "");
  // A subdirectory counts as one entry like a file does, which makes three with a and b.
  std::filesystem::create_directory(dir.path() / "three" / "c");
  EXPECT_EQ(CountDirectoryEntries((dir.path() / "empty").c_str()), 0u);
  EXPECT_EQ(CountDirectoryEntries((dir.path() / "three").c_str()), 3u);
  // A directory that cannot be opened gives nullopt, so it is not mistaken for an empty one, which
  // gives 0.
  EXPECT_EQ(CountDirectoryEntries((dir.path() / "missing").c_str()), std::nullopt);
}

// The check is on the difference, not on a fixed number: a descriptor that counting itself needs
// for reading the directory would be in both counts and cancel out. It holds only while nothing
// else in the process opens or closes descriptors between the two calls.
TEST(CountDirectoryEntries, SeesADescriptorThisProcessOpens) {
  const auto before = CountDirectoryEntries("/proc/self/fd");
  ASSERT_TRUE(before.has_value());
  EXPECT_GE(*before, 3u) << "standard input, output and error";
  const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // The descriptor has to stay open until this count is done. A failed EXPECT lets the test run on
  // to the close, where a failed ASSERT would return and leave the descriptor open.
  EXPECT_EQ(CountDirectoryEntries("/proc/self/fd"), *before + 1);
  ::close(fd);
}

}  // namespace
}  // namespace fathomly::metrics
