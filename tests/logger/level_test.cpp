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

TEST_P(ParseLevelTest, AcceptsKnownNamesInAnyCase) {
  EXPECT_EQ(ParseLevel(GetParam().text), GetParam().expected) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Names, ParseLevelTest,
    ::testing::Values(ParseCase{"WARNING", Level::Warning}, ParseCase{"Warn", Level::Warning},
                      ParseCase{"warn", Level::Warning}, ParseCase{"warning", Level::Warning},
                      ParseCase{"panic", Level::Panic}, ParseCase{"FATAL", Level::Fatal},
                      ParseCase{"Error", Level::Error}, ParseCase{"iNfO", Level::Info},
                      ParseCase{"debug", Level::Debug}, ParseCase{"TRACE", Level::Trace},
                      ParseCase{"verbose", std::nullopt}, ParseCase{"", std::nullopt},
                      ParseCase{" info", std::nullopt}, ParseCase{"info\n", std::nullopt},
                      ParseCase{"warnings", std::nullopt}, ParseCase{"err", std::nullopt},
                      // U+0130 lower-cases to "i" with a combining dot, not to "i".
                      ParseCase{"\u0130nfo", std::nullopt}),
    [](const ::testing::TestParamInfo<ParseCase>& info) {
      return fathomly::testing::NameOf(info.param.text);
    });

struct LevelText {
  Level level;
  std::string_view name;
  std::string_view tag;
  int colour;
};

TEST(LevelTest, NamesTagsAndColoursAgree) {
  const LevelText table[] = {
      {Level::Panic, "panic", "PANI", 31}, {Level::Fatal, "fatal", "FATA", 31},
      {Level::Error, "error", "ERRO", 31}, {Level::Warning, "warning", "WARN", 33},
      {Level::Info, "info", "INFO", 36},   {Level::Debug, "debug", "DEBU", 37},
      {Level::Trace, "trace", "TRAC", 37},
  };
  for (const LevelText& row : table) {
    EXPECT_EQ(LevelName(row.level), row.name);
    EXPECT_EQ(LevelTag(row.level), row.tag);
    EXPECT_EQ(LevelColour(row.level), row.colour) << row.name;
    EXPECT_EQ(ParseLevel(LevelName(row.level)), row.level) << row.name;
  }
}

TEST(LevelTest, LoggerWritesLinesAtLeastAsSevereAsItsLevel) {
  Logger logger(-1);
  logger.SetLevel(Level::Warning);
  EXPECT_TRUE(logger.Enabled(Level::Panic));
  EXPECT_TRUE(logger.Enabled(Level::Error));
  EXPECT_TRUE(logger.Enabled(Level::Warning));
  EXPECT_FALSE(logger.Enabled(Level::Info));
  EXPECT_FALSE(logger.Enabled(Level::Trace));
  EXPECT_EQ(logger.GetLevel(), Level::Warning);
}

}  // namespace
}  // namespace fathomly::logger
