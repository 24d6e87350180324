#pragma once
// "@file" words: an arguments file holds one word per line.

#include <string>
#include <vector>

#include "utils/result.h"

namespace fathomly::flags {

// Reads the words of an arguments file: every line that is not empty, not
// white space only and does not begin with "#", exactly as written (a line
// end of "\r\n" counts as one line end). Errors carry the complaint text.
Result<std::vector<std::string>> ReadArgumentsFile(const std::string& path);

// The longest line an arguments file may hold, in bytes.
inline constexpr std::size_t kMaxArgumentsLine = 65536;

}  // namespace fathomly::flags
