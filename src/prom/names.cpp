/*
 * Tests names one character at a time against small ASCII sets; an empty name fails both checks.
 */
#include "prom/names.h"

#include "utils/ascii.h"

namespace fathomly::prom {
namespace {

using utils::IsAsciiLetter;
using utils::IsDigit;

}  // namespace

bool IsValidMetricName(std::string_view name) {
  if (name.empty()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    // Digits are refused in first place only: "p99" passes, "99p" does not.
    const bool ok = IsAsciiLetter(c) || c == '_' || c == ':' || (i > 0 && IsDigit(c));
    if (!ok) return false;
  }
  return true;
}

bool IsValidLabelName(std::string_view name) {
  // One leading underscore is allowed: "_id" passes, "__id" does not.
  if (name.empty() || name.starts_with("__")) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    const bool ok = IsAsciiLetter(c) || c == '_' || (i > 0 && IsDigit(c));
    if (!ok) return false;
  }
  return true;
}

}  // namespace fathomly::prom
