#pragma once
// Makes every JSON string of a body valid UTF-8 before the JSON reader sees
// it: the API's texts are taken as they come, with what cannot be decoded
// shown as U+FFFD rather than failing the whole report.

#include <optional>
#include <string>
#include <string_view>

namespace fathomly::api {

// Inside string literals, each byte that is not part of a valid UTF-8
// sequence and each "\uXXXX" escape of a surrogate without its partner
// becomes U+FFFD. Everything else, and everything outside strings, is left
// as it is (so a malformed body stays malformed). Returns nullopt when the
// body needs no change.
std::optional<std::string> RepairJSONStrings(std::string_view body);

}  // namespace fathomly::api
