#pragma once
// What a NextDNS profile ID may hold, for the places where the exporter takes
// one from somebody else: the "nextdns.profiles" list of the configuration
// file and the target of a /probe request. The configured "profile_id" is
// taken as written (the metrics path has always done so).

#include <string_view>

namespace fathomly::config {

// The rule in words, for messages.
inline constexpr std::string_view kProfileIDRule = "1 to 64 ASCII letters and digits";

// True when id is 1 to 64 ASCII letters and digits. NextDNS profile IDs are
// six of them today; the margin keeps longer ones working, and nothing else
// ever reaches a URL or a label.
bool IsProfileID(std::string_view id);

}  // namespace fathomly::config
