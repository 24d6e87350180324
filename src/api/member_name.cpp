/*
 * Compares a JSON key with a lower-case name without building a folded copy: an index walks the
 * key by one, two or three bytes for each character of the name.
 */
#include "api/member_name.h"

#include <cstddef>

#include "utils/ascii.h"

namespace fathomly::api {
namespace {

constexpr std::string_view kLongS = "\xC5\xBF";           // U+017F
constexpr std::string_view kKelvinSign = "\xE2\x84\xAA";  // U+212A

}  // namespace

bool MemberNameMatches(std::string_view key, std::string_view name) {
  if (key == name) return true;
  std::size_t at = 0;
  for (const char expected : name) {
    if (at >= key.size()) return false;
    // Two bytes stand for one letter here: a long s followed by "tatus" matches "status".
    if (key.substr(at).starts_with(kLongS)) {
      if (expected != 's') return false;
      at += kLongS.size();
    } else if (key.substr(at).starts_with(kKelvinSign)) {
      if (expected != 'k') return false;
      at += kKelvinSign.size();
    } else {
      if (utils::ToLowerAscii(key[at]) != expected) return false;
      ++at;
    }
  }
  // Bytes left over mean a longer key: "names" does not match "name".
  return at == key.size();
}

std::string MemberName(std::string_view spelling) { return utils::ToLowerAscii(spelling); }

}  // namespace fathomly::api
