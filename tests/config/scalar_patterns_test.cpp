// The hand-written float and timestamp matchers against the regular
// expressions they replace, taken as the reference: named cases at each
// edge, then many texts made by mutating valid ones at random (fixed seed).

#include "config/scalar_patterns.h"

#include <gtest/gtest.h>

#include <random>
#include <regex>
#include <string>
#include <vector>

namespace fathomly::config {
namespace {

const std::regex& FloatReference() {
  static const std::regex pattern(R"(^[-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?$)");
  return pattern;
}

const std::regex& TimestampReference() {
  static const std::regex pattern(
      R"(^[0-9]{4}-[0-9]{1,2}-[0-9]{1,2}(([Tt]|[ \t]+)[0-9]{1,2}:[0-9]{1,2}:[0-9]{1,2}(\.[0-9]*)?)"
      R"(([ \t]*(Z|[-+][0-9]{1,2}(:[0-9]{2})?))?)?$)");
  return pattern;
}

TEST(ScalarPatterns, FloatEdgesMatchTheReference) {
  const char* const texts[] = {"0",    "1.5",  "-1.5", "+.5",   ".5",   ".",      "-.",
                               "7.",   "7.e3", "1e5",  "1E-5",  "1e+5", "1e",     "e5",
                               "1.5e", "--1",  "+-1",  "1.5.5", "1 ",   " 1",     "",
                               "+",    "0x1A", ".5e3", "1_000", "∞",    "12e3.4", "1ee5"};
  for (const std::string text : texts) {
    EXPECT_EQ(LooksLikeFloat(text), std::regex_match(text, FloatReference()))
        << "\"" << text << "\"";
  }
  EXPECT_TRUE(LooksLikeFloat("-.5e3"));
  EXPECT_FALSE(LooksLikeFloat("."));
}

TEST(ScalarPatterns, TimestampEdgesMatchTheReference) {
  const char* const texts[] = {
      "2001-12-14",
      "2001-1-1",
      "2001-123-1",
      "201-12-14",
      "20011-12-14",
      "2001-12-14t21:59:43.10-05:00",
      "2001-12-14T21:59:43",
      "2001-12-14 21:59:43.10 Z",
      "2001-12-14\t\t21:59:43",
      "2001-12-14 21:59:43.10 ",
      "2001-12-14T 21:59:43",
      "2001-12-14 T21:59:43",
      "2001-12-14T21:59",
      "2001-12-14T21:59:43.",
      "2001-12-14T21:59:43Z",
      "2001-12-14T21:59:43+5",
      "2001-12-14T21:59:43+05:0",
      "2001-12-14T21:59:43+05:000",
      "2001-12-14T21:59:43 -05:00",
      "2001-12-14T121:59:43",
      "2001-12-14T21:59:43zz",
      "2001-12-14 ",
      "2001-12-14T",
  };
  for (const std::string text : texts) {
    EXPECT_EQ(LooksLikeTimestamp(text), std::regex_match(text, TimestampReference()))
        << "\"" << text << "\"";
  }
  EXPECT_TRUE(LooksLikeTimestamp("2001-12-14 21:59:43.10 Z"));
  EXPECT_FALSE(LooksLikeTimestamp("2001-12-14 21:59:43.10 "));
}

// Valid texts with characters replaced, inserted or removed at random, from
// an alphabet of the characters the patterns care about.
std::vector<std::string> Mutations(const std::vector<std::string>& seeds, int count) {
  static constexpr char kAlphabet[] = "0123456789.-+eETtZz: \tx";
  std::mt19937 random(20261215);
  std::vector<std::string> texts;
  for (int i = 0; i < count; ++i) {
    std::string text = seeds[random() % seeds.size()];
    const int edits = 1 + static_cast<int>(random() % 3);
    for (int edit = 0; edit < edits; ++edit) {
      const char c = kAlphabet[random() % (sizeof kAlphabet - 1)];
      const std::size_t at = text.empty() ? 0 : random() % (text.size() + 1);
      switch (random() % 3) {
        case 0:
          if (at < text.size()) text[at] = c;
          break;
        case 1:
          text.insert(at, 1, c);
          break;
        default:
          if (at < text.size()) text.erase(at, 1);
      }
    }
    texts.push_back(text);
  }
  return texts;
}

TEST(ScalarPatterns, MutatedTextsMatchTheReference) {
  int floats = 0;
  for (const std::string& text : Mutations({"1.5", "-.5e3", "7.", "+12E-4", "0"}, 20000)) {
    const bool expected = std::regex_match(text, FloatReference());
    floats += expected ? 1 : 0;
    ASSERT_EQ(LooksLikeFloat(text), expected) << "\"" << text << "\"";
  }
  int timestamps = 0;
  for (const std::string& text : Mutations({"2001-12-14", "2001-12-14t21:59:43.10-05:00",
                                            "2001-12-14 21:59:43.10 Z", "2002-1-2T3:4:5+1"},
                                           20000)) {
    const bool expected = std::regex_match(text, TimestampReference());
    timestamps += expected ? 1 : 0;
    ASSERT_EQ(LooksLikeTimestamp(text), expected) << "\"" << text << "\"";
  }
  // Both kinds of answer were compared, not only refusals.
  EXPECT_GT(floats, 1000);
  EXPECT_GT(timestamps, 1000);
}

}  // namespace
}  // namespace fathomly::config
