#include "logger/unicode.h"

#include <gtest/gtest.h>
#include <locale.h>
#include <wctype.h>

#include <cstdint>

namespace fathomly::logger {
namespace {

TEST(RuneCountTest, CountsCharactersAndInvalidBytes) {
  EXPECT_EQ(RuneCount(""), 0u);
  EXPECT_EQ(RuneCount("abc"), 3u);
  EXPECT_EQ(RuneCount("配置加载完成"), 6u);
  EXPECT_EQ(RuneCount("a\xe4\xb8z"), 4u);
}

TEST(IsPrintableTest, SeparatesTextFromControlAndFormatCharacters) {
  for (const char32_t rune : {U' ', U'~', U'\u00e9', U'\u4e2d', U'\uff01', U'\U0001f600'}) {
    EXPECT_TRUE(IsPrintable(rune)) << static_cast<std::uint32_t>(rune);
  }
  for (const char32_t rune : {U'\0', U'\x1f', U'\x7f', U'\u0085', U'\u00a0', U'\u00ad', U'\u0378',
                              U'\u2028', U'\u3000', U'\ufeff', U'\uf8ff', U'\U000e007f'}) {
    EXPECT_FALSE(IsPrintable(rune)) << static_cast<std::uint32_t>(rune);
  }
}

// Some blocks are answered without the C library's tables; whatever is
// answered must still be what those tables say.
TEST(IsPrintableTest, NeverCallsPrintableWhatTheCLibraryDoesNot) {
  const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
  if (utf8 == locale_t{}) GTEST_SKIP() << "no C.UTF-8 locale on this system";
  std::size_t printable = 0;
  for (char32_t rune = 0xA0; rune <= 0x10FFFF; ++rune) {
    if (!IsPrintable(rune)) continue;
    ++printable;
    ASSERT_NE(::iswprint_l(static_cast<wint_t>(rune), utf8), 0)
        << std::hex << static_cast<std::uint32_t>(rune);
  }
  ::freelocale(utf8);
  // The CJK ideographs alone are some twenty thousand.
  EXPECT_GT(printable, 20'000u);
}

}  // namespace
}  // namespace fathomly::logger
