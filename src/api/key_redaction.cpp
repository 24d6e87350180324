/*
 * Copies the text in one pass from left to right, putting the marker wherever the key stood.
 */
#include "api/key_redaction.h"

namespace fathomly::api {

std::string WithoutKey(std::string_view text, std::string_view key) {
  // An empty key would match without from ever advancing, and the loop would not end.
  if (key.empty()) return std::string(text);
  std::string result;
  result.reserve(text.size());
  std::size_t from = 0;
  for (std::size_t at = text.find(key); at != std::string_view::npos; at = text.find(key, from)) {
    result.append(text.substr(from, at - from));
    result.append(kRedactedKey);
    from = at + key.size();
  }
  result.append(text.substr(from));
  return result;
}

}  // namespace fathomly::api
