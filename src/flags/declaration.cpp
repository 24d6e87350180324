/*
 * Writes typed defaults as the text a Flag keeps; the parser converts that text back, so each
 * overload must produce what ConvertValue reads.
 */
#include "flags/declaration.h"

#include <stdexcept>

#include "utils/duration.h"

namespace fathomly::flags {

std::string DefaultText(bool value) { return value ? "true" : "false"; }
std::string DefaultText(const std::string& value) { return value; }
std::string DefaultText(std::chrono::nanoseconds value) { return utils::FormatDuration(value); }
std::string DefaultText(std::int64_t value) { return std::to_string(value); }
std::string DefaultText(const std::vector<std::string>& value) {
  // The parser turns the text back into one list item, so a second value would be lost.
  if (value.size() > 1) throw std::logic_error("a list flag's default is at most one value");
  return value.empty() ? std::string() : value.front();
}

}  // namespace fathomly::flags
