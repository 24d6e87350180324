#pragma once
// Reading a whole configuration file with a bound: only a regular file is
// read, and never more than a given number of bytes. A device such as
// /dev/zero would otherwise be read until memory runs out, and a FIFO with
// no writer would hold start-up for ever.

#include <cstddef>
#include <string>

#include "utils/result.h"

namespace fathomly::utils {

// The largest configuration file read, the main one and the web one alike:
// real files hold a few KiB, and 16 MiB is far above any of them while
// small enough that a huge file cannot exhaust memory.
inline constexpr std::size_t kMaxConfigFileSize = 16 * 1024 * 1024;

// The whole content of the regular file at path, when it holds at most
// max_bytes. Anything else is refused before a byte is read, and opening
// never waits (a FIFO without a writer is refused at once). Errors read:
//   "open <path>: no such file or directory" (any failed status query or open)
//   "read <path>: is a directory"
//   "read <path>: is not a regular file"
//   "read <path>: file is larger than <max_bytes> bytes"
//   "read <path>: <errno text>"
Result<std::string> ReadCappedFile(const std::string& path, std::size_t max_bytes);

}  // namespace fathomly::utils
