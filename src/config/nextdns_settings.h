#pragma once
// The checks of the optional "nextdns" settings that decoding alone cannot
// make: a window the reports can be asked for, and a list of profiles that
// are all profile IDs. A failure stops start-up.

#include "config/config.h"
#include "utils/result.h"

namespace fathomly::config {

// The shortest window: the query's "from" counts whole seconds.
inline constexpr std::chrono::seconds kShortestWindow{1};

// Fails with
//   nextdns.window must be at least 1s, not <window>
//   nextdns.profiles: "<entry>" is not a profile ID (1 to 64 ASCII letters and digits)
// for the first setting that breaks its rule.
Status CheckNextDNSSettings(const NextDNSConfig& nextdns);

}  // namespace fathomly::config
