/*
 * Checks the ASCII helpers with tables of cases: character classes and hex values, hex output,
 * case folding and comparison, and trimming. The tables lean on the bytes just outside each
 * accepted range and on bytes above 0x7F, where a range that is off by one or a locale-aware
 * function would give a different answer. Each test stands alone and shares no state with the
 * others.
 */
#include "utils/ascii.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace fathomly::utils {
namespace {

// One byte and what each classifier must say of it; hex_value is -1 for a byte that is no hex
// digit.
struct ClassCase {
  char c;
  bool digit;
  bool letter;
  bool hex_digit;
  int hex_value;
};

TEST(AsciiClasses, KnowOnlyAsciiDigitsAndLetters) {
  // The punctuation marks are the direct neighbours of the ranges: '/' and ':' around 0-9, '@' and
  // '[' around A-Z, '`' and '{' around a-z. 'g' and 'G' are the first letters past the hex digits.
  const ClassCase cases[] = {
      {'0', true, false, true, 0},       {'9', true, false, true, 9},
      {'a', false, true, true, 10},      {'f', false, true, true, 15},
      {'A', false, true, true, 10},      {'F', false, true, true, 15},
      {'g', false, true, false, -1},     {'G', false, true, false, -1},
      {'z', false, true, false, -1},     {'Z', false, true, false, -1},
      {'/', false, false, false, -1},    {':', false, false, false, -1},
      {'@', false, false, false, -1},    {'[', false, false, false, -1},
      {'`', false, false, false, -1},    {'{', false, false, false, -1},
      {' ', false, false, false, -1},    {'\0', false, false, false, -1},
      {'\xB2', false, false, false, -1},  // superscript two in Latin-1
      {'\xE9', false, false, false, -1},  // e acute in Latin-1
  };
  for (const ClassCase& c : cases) {
    // Without the cast, a signed char would name '\xB2' as byte -78 instead of 178.
    const std::string name = "byte " + std::to_string(static_cast<unsigned char>(c.c));
    EXPECT_EQ(IsDigit(c.c), c.digit) << name;
    EXPECT_EQ(IsAsciiLetter(c.c), c.letter) << name;
    EXPECT_EQ(IsAsciiAlphanumeric(c.c), c.digit || c.letter) << name;
    EXPECT_EQ(HexValue(c.c) >= 0, c.hex_digit) << name;
    EXPECT_EQ(HexValue(c.c), c.hex_value) << name;
  }
}

TEST(AppendHexByte, WritesTwoDigitsInTheAskedCase) {
  struct Case {
    unsigned char byte;
    HexCase letter_case;
    std::string_view want;
  };
  const Case cases[] = {
      {0x00, HexCase::kLower, "00"}, {0x0A, HexCase::kLower, "0a"}, {0x0A, HexCase::kUpper, "0A"},
      {0x7F, HexCase::kLower, "7f"}, {0xFF, HexCase::kUpper, "FF"}, {0xC3, HexCase::kLower, "c3"},
  };
  for (const Case& c : cases) {
    // The text already there must survive: 0x0A in lower case has to give "%0a", which shows that
    // the digits are appended and don't replace it.
    std::string out = "%";
    AppendHexByte(out, c.byte, c.letter_case);
    EXPECT_EQ(out, "%" + std::string(c.want)) << static_cast<int>(c.byte);
  }
}

TEST(ToLowerAscii, FoldsOnlyAsciiCapitals) {
  struct Case {
    std::string_view text;
    std::string_view want;
  };
  const Case cases[] = {
      {"", ""},
      {"HTTPS_PROXY", "https_proxy"},
      {"Example.COM:443", "example.com:443"},
      {"already lower", "already lower"},
      {"@[`{", "@[`{"},                            // the neighbours of A-Z and a-z
      {"\xC3\x89T\xC3\x89", "\xC3\x89t\xC3\x89"},  // UTF-8 stays as it is
  };
  for (const Case& c : cases) EXPECT_EQ(ToLowerAscii(c.text), c.want) << c.text;
  // The overload for a single char, which must also leave a lower-case letter alone.
  EXPECT_EQ(ToLowerAscii('Q'), 'q');
  EXPECT_EQ(ToLowerAscii('q'), 'q');
}

TEST(EqualsIgnoringAsciiCase, ComparesCaseFoldedBytes) {
  struct Case {
    std::string_view a;
    std::string_view b;
    bool want;
  };
  // The last pair is a capital and a small e acute in UTF-8. Their second bytes, 0x89 and 0xA9,
  // also differ by 0x20 alone, so blindly masking that bit would wrongly make them equal.
  const Case cases[] = {
      {"", "", true},
      {"close", "Close", true},
      {"CHUNKED", "chunked", true},
      {"close", "closed", false},
      {"close", "clos", false},
      {"@", "`", false},  // 0x40 and 0x60 differ only in the case bit
      {"[", "{", false},
      {"\xC3\x89", "\xC3\xA9", false},  // no folding beyond ASCII
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EqualsIgnoringAsciiCase(c.a, c.b), c.want) << c.a << " vs " << c.b;
  }
}

TEST(Trim, RemovesTheGivenCharactersAtBothEnds) {
  struct Case {
    std::string_view name;
    std::string_view text;
    std::string_view characters;
    std::string_view want;
  };
  // The characters form a set, not a prefix or suffix to match in order: with " \t;" the text "
  // \t;a;\t " loses three bytes at each end, though the order at its end is reversed. Blanks
  // inside the text stay.
  const Case cases[] = {
      {"nothing to trim", "a b", " ", "a b"},
      {"both ends", "  a b  ", " ", "a b"},
      {"only blanks", "   ", " ", ""},
      {"empty", "", " ", ""},
      {"other characters stay", "\ta\t", " ", "\ta\t"},
      {"several characters", " \t;a;\t ", " \t;", "a"},
  };
  for (const Case& c : cases) EXPECT_EQ(Trim(c.text, c.characters), c.want) << c.name;
}

TEST(TrimSpace, RemovesSpacesAndTabsOnly) {
  struct Case {
    std::string_view text;
    std::string_view want;
  };
  // Carriage returns and line feeds are not trimmed, so the text between them is left whole.
  const Case cases[] = {
      {" \t close \t", "close"},
      {"keep-alive", "keep-alive"},
      {"\t \t", ""},
      {"\r\nx\r\n", "\r\nx\r\n"},
      {" a b ", "a b"},
  };
  for (const Case& c : cases) EXPECT_EQ(TrimSpace(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace fathomly::utils
