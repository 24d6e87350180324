#pragma once
// The UTF-8 and character-class rules of the line layouts: how a value is
// split into characters, which of them count as printable, and how many
// characters a text holds.

#include <cstddef>
#include <string_view>

namespace fathomly::logger {

struct DecodedRune {
  char32_t rune;
  std::size_t width;  // bytes taken from the text, 1 for an invalid byte
  bool valid;
};

// Decodes the character at the start of a non-empty text. A byte that does
// not begin a well-formed UTF-8 sequence (also overlong forms, surrogates and
// values past U+10FFFF) is invalid and is consumed alone.
DecodedRune DecodeRune(std::string_view text);

// Characters in text, an invalid byte counting as one.
std::size_t RuneCount(std::string_view text);

// Letters, marks, numbers, punctuation, symbols and the ASCII space.
// Control, format, private-use and unassigned characters and every other
// space or separator are not printable.
bool IsPrintable(char32_t rune);

}  // namespace fathomly::logger
