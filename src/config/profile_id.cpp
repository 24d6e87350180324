#include "config/profile_id.h"

#include <algorithm>

#include "utils/ascii.h"

namespace fathomly::config {

bool IsProfileID(std::string_view id) {
  constexpr std::size_t kLongest = 64;
  return !id.empty() && id.size() <= kLongest &&
         std::all_of(id.begin(), id.end(), utils::IsAsciiAlphanumeric);
}

}  // namespace fathomly::config
