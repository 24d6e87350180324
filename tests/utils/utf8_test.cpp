#include "utils/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace fathomly::utils {
namespace {

struct DecodeCase {
  std::string_view text;
  char32_t code_point;
  std::size_t length;
  bool valid;
};

TEST(DecodeUTF8Test, TakesOneCharacterOrOneInvalidByte) {
  const DecodeCase table[] = {
      {"a", U'a', 1, true},
      {"\u00e9x", U'\u00e9', 2, true},
      {"\u4e2d", U'\u4e2d', 3, true},
      {"\U0001f600", U'\U0001f600', 4, true},
      {"\U0010fffd", U'\U0010fffd', 4, true},
      {"\x80", 0xFFFD, 1, false},              // continuation byte first
      {"\xc1\xbf", 0xFFFD, 1, false},          // overlong two-byte form
      {"\xe0\x9f\xbf", 0xFFFD, 1, false},      // overlong three-byte form
      {"\xed\xbf\xbf", 0xFFFD, 1, false},      // surrogate
      {"\xf0\x8f\xbf\xbf", 0xFFFD, 1, false},  // overlong four-byte form
      {"\xf4\x90\x80\x80", 0xFFFD, 1, false},  // past U+10FFFF
      {"\xf5\x80\x80\x80", 0xFFFD, 1, false},
      {"\xe4\xb8", 0xFFFD, 1, false},      // cut short
      {"\xe4\x41\x80", 0xFFFD, 1, false},  // ASCII inside a sequence
  };
  for (const DecodeCase& row : table) {
    const DecodedCharacter decoded = DecodeUTF8(row.text);
    EXPECT_EQ(decoded.valid, row.valid) << ::testing::PrintToString(row.text);
    EXPECT_EQ(decoded.length, row.length) << ::testing::PrintToString(row.text);
    if (row.valid) {
      EXPECT_EQ(decoded.code_point, row.code_point) << ::testing::PrintToString(row.text);
    }
  }
}

// Decoding inside a longer text sees only the bytes from the position on, and
// a sequence cut short by the end of the text is invalid.
TEST(DecodeUTF8Test, DecodesAtAPosition) {
  const std::string_view text = "x\xe4\xb8\xad\xe4\xb8";
  const DecodedCharacter whole = DecodeUTF8(text, 1);
  EXPECT_TRUE(whole.valid);
  EXPECT_EQ(whole.code_point, U'\u4e2d');
  EXPECT_EQ(whole.length, 3u);
  EXPECT_FALSE(DecodeUTF8(text, 4).valid);
  EXPECT_FALSE(DecodeUTF8(text, 2).valid);  // a continuation byte
}

struct ValidityCase {
  std::string text;
  bool valid;
};

TEST(IsValidUTF8Test, AcceptsWellFormedTextOnly) {
  const ValidityCase cases[] = {
      {"", true},
      {"plain ascii", true},
      {"caf\xc3\xa9", true},               // é
      {"\xe4\xb8\xad\xe6\x96\x87", true},  // 中文
      {"\xf0\x9f\x98\x80", true},          // emoji, four bytes
      {"\xff", false},                     // never valid
      {"\xc3", false},                     // cut short
      {"\x80", false},                     // stray continuation
      {"\xc0\xaf", false},                 // overlong '/'
      {"\xe0\x80\xaf", false},             // overlong, three bytes
      {"\xed\xa0\x80", false},             // UTF-16 surrogate
      {"\xf4\x90\x80\x80", false},         // above U+10FFFF
      {"ok\xe4\xb8", false},               // cut short at the end
  };
  for (const auto& c : cases) EXPECT_EQ(IsValidUTF8(c.text), c.valid) << c.text;
}

struct PrefixCase {
  std::string text;
  std::size_t max_bytes;
  std::string prefix;
};

TEST(UTF8PrefixTest, CutsBetweenCharacters) {
  const PrefixCase cases[] = {
      {"abc", 3, "abc"},            // fits
      {"abcd", 3, "abc"},           // ASCII is cut anywhere
      {"ab\xe4\xb8\xad", 3, "ab"},  // 中 would be split after its lead byte
      {"ab\xe4\xb8\xad", 4, "ab"},  // ... or in its middle
      {"ab\xe4\xb8\xad"
       "c",
       5, "ab\xe4\xb8\xad"},          // kept whole when it fits
      {"a\xf0\x9f\x98\x80", 4, "a"},  // four bytes, three backed off
      // More continuation bytes than any sequence has: no character to keep
      // whole, so the text is cut where the bound falls.
      {"a\x80\x80\x80\x80\x80", 5, "a\x80\x80\x80\x80"},
  };
  for (const PrefixCase& c : cases) {
    EXPECT_EQ(UTF8Prefix(c.text, c.max_bytes), c.prefix) << ::testing::PrintToString(c.text);
  }
}

}  // namespace
}  // namespace fathomly::utils
