#include "logger/unicode.h"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <array>
#include <iterator>

#include "utils/utf8.h"

namespace fathomly::logger {
namespace {

struct RuneRange {
  char32_t first;
  char32_t last;
};

// Characters the C library counts as printable but that are written escaped:
// spaces other than the ASCII space, format characters and private use.
constexpr std::array kEscapedRanges = {
    RuneRange{0x00A0, 0x00A0},   RuneRange{0x00AD, 0x00AD},    RuneRange{0x0600, 0x0605},
    RuneRange{0x061C, 0x061C},   RuneRange{0x06DD, 0x06DD},    RuneRange{0x070F, 0x070F},
    RuneRange{0x0890, 0x0891},   RuneRange{0x08E2, 0x08E2},    RuneRange{0x1680, 0x1680},
    RuneRange{0x180E, 0x180E},   RuneRange{0x2000, 0x200F},    RuneRange{0x2028, 0x202F},
    RuneRange{0x205F, 0x2064},   RuneRange{0x2066, 0x206F},    RuneRange{0x3000, 0x3000},
    RuneRange{0xE000, 0xF8FF},   RuneRange{0xFEFF, 0xFEFF},    RuneRange{0xFFF9, 0xFFFB},
    RuneRange{0x110BD, 0x110BD}, RuneRange{0x110CD, 0x110CD},  RuneRange{0x13430, 0x1343F},
    RuneRange{0x1BCA0, 0x1BCA3}, RuneRange{0x1D173, 0x1D17A},  RuneRange{0xE0001, 0xE0001},
    RuneRange{0xE0020, 0xE007F}, RuneRange{0xF0000, 0x10FFFF},
};

// Blocks in which every character is assigned and printable: the Latin-1
// letters and signs, general punctuation, CJK punctuation, the unified
// ideographs and the fullwidth forms. The program's own messages are written
// in these, and answering for them here spares loading the C library's
// character tables (a locale file of a third of a megabyte) just to log them.
constexpr std::array kPrintableRanges = {
    RuneRange{0x00A1, 0x00FF}, RuneRange{0x2010, 0x2027}, RuneRange{0x3001, 0x303F},
    RuneRange{0x4E00, 0x9FFF}, RuneRange{0xFF01, 0xFF60},
};

template <std::size_t N>
bool InRanges(const std::array<RuneRange, N>& ranges, char32_t rune) {
  const auto after =
      std::upper_bound(ranges.begin(), ranges.end(), rune,
                       [](char32_t value, const RuneRange& range) { return value < range.first; });
  return after != ranges.begin() && rune <= std::prev(after)->last;
}

// The C library's Unicode tables, independent of the process's own locale.
locale_t UTF8Locale() {
  static const locale_t locale = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
  return locale;
}

}  // namespace

std::size_t RuneCount(std::string_view text) {
  std::size_t count = 0;
  while (!text.empty()) {
    text.remove_prefix(utils::DecodeUTF8(text).length);
    ++count;
  }
  return count;
}

bool IsPrintable(char32_t rune) {
  if (rune < 0x80) return rune >= 0x20 && rune < 0x7F;
  if (rune < 0xA0 || rune > 0x10FFFF || InRanges(kEscapedRanges, rune)) return false;
  if (InRanges(kPrintableRanges, rune)) return true;
  const locale_t locale = UTF8Locale();
  // Without the C library's tables every other assigned-looking character is
  // taken as printable, which keeps text readable rather than escaped.
  if (locale == locale_t{}) return true;
  return ::iswprint_l(static_cast<wint_t>(rune), locale) != 0;
}

}  // namespace fathomly::logger
