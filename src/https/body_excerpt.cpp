#include "https/body_excerpt.h"

namespace fathomly::https {
namespace {

// The bytes 10xxxxxx that continue a UTF-8 sequence.
bool IsContinuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

}  // namespace

std::string_view BodyExcerpt(std::string_view body) {
  if (body.size() <= kLoggedBodyBytes) return body;
  // Backs off over at most three continuation bytes: a UTF-8 sequence is
  // four bytes long at most, so a longer run is no sequence to keep whole.
  std::size_t end = kLoggedBodyBytes;
  for (int step = 0; step < 3 && IsContinuation(body[end]); ++step) --end;
  if (IsContinuation(body[end])) end = kLoggedBodyBytes;
  return body.substr(0, end);
}

std::string CappedText(std::string_view text) {
  if (text.size() <= kLoggedBodyBytes) return std::string(text);
  return std::string(BodyExcerpt(text)) + "... (" + std::to_string(text.size()) + " bytes)";
}

}  // namespace fathomly::https
