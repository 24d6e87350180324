#pragma once
// Conversion of flag value texts into typed values.

#include <string_view>

#include "flags/flag.h"
#include "utils/result.h"

namespace fathomly::flags {

// Reads text as a decimal floating-point number and cuts it toward zero:
// "100", "1e2" and "100.9" all give 100.
Result<std::int64_t> ParseInteger(std::string_view text);

// Converts text by the flag's kind; booleans are handled by the reader, so
// for them any text other than "false" and "" gives on.
Result<FlagValue> ConvertValue(FlagKind kind, std::string_view text);

}  // namespace fathomly::flags
