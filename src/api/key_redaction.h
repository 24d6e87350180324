#pragma once
// The API key kept out of everything the client logs and returns. A server,
// or a proxy in front of it, may echo the request in its answer (an error
// page listing the headers it received, the key among them): every text the
// client takes from a peer passes through here before it reaches a log line
// or an error.

#include <string>
#include <string_view>

namespace fathomly::api {

// Shown in place of the key.
inline constexpr std::string_view kRedactedKey = "[REDACTED]";

// text with every occurrence of key replaced by kRedactedKey; text as it is
// when key is empty.
std::string WithoutKey(std::string_view text, std::string_view key);

}  // namespace fathomly::api
