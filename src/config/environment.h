#pragma once
// The environment variables of the configuration, the environment as a value
// the loader reads them from, and the file reads and status queries that
// choosing and loading the file needs.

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

// The largest configuration file read, so that a huge file or a device
// cannot exhaust memory.
inline constexpr std::size_t kMaxConfigFileSize = 16 * 1024 * 1024;

// The whole content of a file; errors read like "read <path>: is a directory".
Result<std::string> ReadWholeFile(const std::string& path);

}  // namespace fathomly::config
