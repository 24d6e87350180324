/*
 * Limits text by bytes without splitting a UTF-8 character; the size CappedText appends is the
 * uncut text's, not the excerpt's.
 */
#include "https/body_excerpt.h"

#include "utils/utf8.h"

namespace fathomly::https {

std::string_view BodyExcerpt(std::string_view body) {
  return utils::UTF8Prefix(body, kLoggedBodyBytes);
}

std::string CappedText(std::string_view text) {
  if (text.size() <= kLoggedBodyBytes) return std::string(text);
  return std::string(BodyExcerpt(text)) + "... (" + std::to_string(text.size()) + " bytes)";
}

}  // namespace fathomly::https
