#pragma once
// The character-class rules of the line layouts: which characters count as
// printable, and how many characters a text holds. Values are split into
// characters by utils::DecodeUTF8.

#include <cstddef>
#include <string_view>

namespace fathomly::logger {

// Characters in text, an invalid byte counting as one.
std::size_t RuneCount(std::string_view text);

// Letters, marks, numbers, punctuation, symbols and the ASCII space.
// Control, format, private-use and unassigned characters and every other
// space or separator are not printable.
bool IsPrintable(char32_t rune);

}  // namespace fathomly::logger
