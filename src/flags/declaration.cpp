#include "flags/declaration.h"

#include "utils/duration.h"

namespace fathomly::flags {

std::string DefaultText(bool value) { return value ? "true" : "false"; }
std::string DefaultText(const std::string& value) { return value; }
std::string DefaultText(std::chrono::nanoseconds value) { return utils::FormatDuration(value); }
std::string DefaultText(std::int64_t value) { return std::to_string(value); }

}  // namespace fathomly::flags
