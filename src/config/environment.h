#pragma once
// The environment variables of the configuration, the environment as a value
// the loader reads them from, and the status queries that choosing the file
// needs (reading it is utils::ReadCappedFile's).

#include <functional>
#include <string>
#include <string_view>

#include "utils/result.h"

namespace fathomly::config {

inline constexpr const char* kAPIKeyVariable = "NEXTDNS_API_KEY";
inline constexpr const char* kProfileIDVariable = "NEXTDNS_PROFILE_ID";
inline constexpr const char* kConfigPathVariable = "NEXTDNS_CONFIG_PATH";
inline constexpr const char* kPortVariable = "NEXTDNS_PORT";

// A variable's value; unset and empty are the same. Start-up reads the
// process environment through one of these and never changes it, so tests
// pass a table of their own instead.
using Environment = std::function<std::string(std::string_view name)>;

// The environment of this process.
Environment ProcessEnvironment();

// Whether a status query on path succeeds (any kind of entry, following
// symbolic links).
bool PathExists(const std::string& path);

}  // namespace fathomly::config
