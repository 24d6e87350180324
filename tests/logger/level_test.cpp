/*
 * Checks the mapping between level texts and levels in both directions, and the threshold by which
 * a logger decides whether a level is written. The parameterised cases feed single texts to
 * ParseLevel, the table ties each level to its name, tag and colour, and the last test queries a
 * logger without writing a line.
 */
#include <gtest/gtest.h>

#include "logger/line_format.h"
#include "logger/logger.h"
#include "support/test_names.h"

namespace fathomly::logger {
namespace {

struct ParseCase {
  std::string_view text;
  std::optional<Level> expected;
};

class ParseLevelTest : public ::testing::TestWithParam<ParseCase> {};

// Letter case is ignored, but the whole text must match: surrounding white space, "warnings" and
// the shortened "err" give no level, while "warn" is accepted beside "warning".
TEST_P(ParseLevelTest, AcceptsKnownNamesInAnyCase) {
  EXPECT_EQ(ParseLevel(GetParam().text), GetParam().expected) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Names, ParseLevelTest,
    ::testing::Values(ParseCase{"WARNING", Level::kWarning}, ParseCase{"Warn", Level::kWarning},
                      ParseCase{"warn", Level::kWarning}, ParseCase{"warning", Level::kWarning},
                      ParseCase{"panic", Level::kPanic}, ParseCase{"FATAL", Level::kFatal},
                      ParseCase{"Error", Level::kError}, ParseCase{"iNfO", Level::kInfo},
                      ParseCase{"debug", Level::kDebug}, ParseCase{"TRACE", Level::kTrace},
                      ParseCase{"verbose", std::nullopt}, ParseCase{"", std::nullopt},
                      ParseCase{" info", std::nullopt}, ParseCase{"info\n", std::nullopt},
                      ParseCase{"warnings", std::nullopt}, ParseCase{"err", std::nullopt},
                      // U+0130 lower-cases to "i" with a combining dot, not to "i".
                      ParseCase{"\u0130nfo", std::nullopt}),
    [](const ::testing::TestParamInfo<ParseCase>& info) {
      return fathomly::testing::NameOf(info.param.text);
    });

// The tag is the first four letters of the name in capitals, and the colour is an ANSI foreground
// code, such as 36 for cyan.
struct LevelText {
  Level level;
  std::string_view name;
  std::string_view tag;
  int colour;
};

TEST(LevelTest, NamesTagsAndColoursAgree) {
  const LevelText table[] = {
      {Level::kPanic, "panic", "PANI", 31}, {Level::kFatal, "fatal", "FATA", 31},
      {Level::kError, "error", "ERRO", 31}, {Level::kWarning, "warning", "WARN", 33},
      {Level::kInfo, "info", "INFO", 36},   {Level::kDebug, "debug", "DEBU", 37},
      {Level::kTrace, "trace", "TRAC", 37},
  };
  for (const LevelText& row : table) {
    EXPECT_EQ(LevelName(row.level), row.name);
    EXPECT_EQ(LevelTag(row.level), row.tag);
    EXPECT_EQ(LevelColour(row.level), row.colour) << row.name;
    // Each name must parse back to its own level. The alias "warn" does not come back this way,
    // since LevelName gives "warning".
    EXPECT_EQ(ParseLevel(LevelName(row.level)), row.level) << row.name;
  }
}

TEST(LevelTest, LoggerWritesLinesAtLeastAsSevereAsItsLevel) {
  // Descriptor -1 is never valid, which is enough here because only Enabled and GetLevel are
  // asked.
  Logger logger(-1);
  logger.SetLevel(Level::kWarning);
  EXPECT_TRUE(logger.Enabled(Level::kPanic));
  EXPECT_TRUE(logger.Enabled(Level::kError));
  // The threshold is inclusive: warning itself passes, and info is the first level refused.
  EXPECT_TRUE(logger.Enabled(Level::kWarning));
  EXPECT_FALSE(logger.Enabled(Level::kInfo));
  EXPECT_FALSE(logger.Enabled(Level::kTrace));
  EXPECT_EQ(logger.GetLevel(), Level::kWarning);
}

}  // namespace
}  // namespace fathomly::logger
