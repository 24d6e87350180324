/*
 * Turns a log item into text, choosing the branch for each alternative at compile time.
 */
#include "api/logger.h"

#include <type_traits>

namespace fathomly::api {

std::string ItemText(const LogItem& item) {
  return std::visit(
      [](const auto& value) -> std::string {
        using Value = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<Value, std::string>) {
          return value;
        } else if constexpr (std::is_same_v<Value, std::int64_t>) {
          return std::to_string(value);
        } else {
          // Only Error is left here; a new alternative needs a message member or a branch.
          return value.message;
        }
      },
      item);
}

}  // namespace fathomly::api
