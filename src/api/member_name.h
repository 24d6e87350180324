#pragma once
// How a JSON member name is matched to a record's member.

#include <string>
#include <string_view>

namespace fathomly::api {

// True when key names the member `name` (lower-case ASCII): exactly, or
// after Unicode simple case folding of key. Besides the ASCII letters, two
// characters fold into ASCII: U+017F (long s) into "s" and U+212A (Kelvin
// sign) into "k".
bool MemberNameMatches(std::string_view key, std::string_view name);

// The name a member spelled as the API spells it ("localIp") is matched
// against: its ASCII letters in lower case.
std::string MemberName(std::string_view spelling);

}  // namespace fathomly::api
