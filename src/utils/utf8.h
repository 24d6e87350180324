#pragma once
// UTF-8 as the exporter reads it: one decoder for every module that looks at
// characters, strict as Unicode's table of well-formed byte sequences (no
// overlong forms, no surrogates, nothing past U+10FFFF). Everything here is
// inline: label values and the API's answers pass through it on every scrape.

#include <cstddef>
#include <string_view>

namespace fathomly::utils {

// U+FFFD, shown in place of bytes that are not UTF-8.
inline constexpr char32_t kReplacementCharacter = 0xFFFD;
inline constexpr std::string_view kReplacementCharacterUTF8 = "\xEF\xBF\xBD";

struct DecodedCharacter {
  char32_t code_point;  // kReplacementCharacter when not valid
  std::size_t length;   // bytes taken from the text: 1 for an invalid byte
  bool valid;
};

// The bytes 10xxxxxx that continue a UTF-8 sequence.
constexpr bool IsUTF8Continuation(char byte) {
  return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

// Decodes the character that begins at text[at], which must exist. A byte
// that does not begin a well-formed sequence (a stray continuation byte, an
// overlong form, a surrogate, a value past U+10FFFF, a sequence cut short) is
// invalid and is taken alone, so that decoding goes on at the next byte.
constexpr DecodedCharacter DecodeUTF8(std::string_view text, std::size_t at = 0) {
  constexpr DecodedCharacter kInvalidByte{kReplacementCharacter, 1, false};
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {lead, 1, true};

  std::size_t length = 0;
  char32_t code_point = 0;
  // The range of the second byte; the lead byte narrows it for some forms.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code_point = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code_point = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code_point = lead & 0x07;
    if (lead == 0xF0) low = 0x90;   // no overlong forms
    if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
  } else {
    return kInvalidByte;  // a continuation byte, C0, C1 or F5 and above
  }
  if (text.size() - at < length || byte(1) < low || byte(1) > high) return kInvalidByte;
  for (std::size_t i = 1; i < length; ++i) {
    if (!IsUTF8Continuation(static_cast<char>(byte(i)))) return kInvalidByte;
    code_point = (code_point << 6) | (byte(i) & 0x3F);
  }
  return {code_point, length, true};
}

// Whether the whole text is well-formed UTF-8.
constexpr bool IsValidUTF8(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    if (static_cast<unsigned char>(text[at]) < 0x80) {
      ++at;  // ASCII, most of what is checked, needs no decoding
      continue;
    }
    const DecodedCharacter decoded = DecodeUTF8(text, at);
    if (!decoded.valid) return false;
    at += decoded.length;
  }
  return true;
}

// The first max_bytes of text at most, shortened further so that the cut does
// not fall inside a UTF-8 sequence: the last character is kept whole or left
// out. At most three continuation bytes are backed off, since a sequence is
// four bytes long at most; a longer run is no sequence to keep whole and is
// cut at max_bytes. The whole text when it fits.
constexpr std::string_view UTF8Prefix(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  std::size_t end = max_bytes;
  for (int step = 0; step < 3 && end > 0 && IsUTF8Continuation(text[end]); ++step) --end;
  if (IsUTF8Continuation(text[end])) end = max_bytes;
  return text.substr(0, end);
}

}  // namespace fathomly::utils
