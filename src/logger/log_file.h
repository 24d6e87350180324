#pragma once
// The file-system steps of the log set-up: finding the log directory,
// creating it when it is missing, and opening the log file for appending.

#include <optional>
#include <string>
#include <string_view>

#include "utils/result.h"
#include "utils/unique_fd.h"

namespace fathomly::logger {

// The part of path before its last "/"; none when path has no "/" or its
// only directory is the root.
std::optional<std::string> LogDirectory(std::string_view path);

// Creates directory with its missing parents (0755 less the umask) when it
// does not exist. Any other failure to look at it is no error here: the open
// that follows reports it.
Status CreateMissingDirectory(const std::string& directory);

// Opens path for writing at its end, creating it 0666 less the umask; an
// existing file keeps its contents.
Result<utils::UniqueFd> OpenForAppend(const std::string& path);

}  // namespace fathomly::logger
