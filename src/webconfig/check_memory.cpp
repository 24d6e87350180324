/*
 * Keeps one expiry time per key in a map; an expired entry stays until Holds looks it up or the
 * next Add sweeps it out.
 */
#include "webconfig/check_memory.h"

#include <algorithm>

namespace fathomly::webconfig {

bool CheckMemory::Holds(const Key& key, Clock::time_point now) {
  const auto found = forget_at_.find(key);
  if (found == forget_at_.end()) return false;
  if (found->second > now) return true;
  forget_at_.erase(found);
  return false;
}

void CheckMemory::Add(const Key& key, Clock::time_point now) {
  if (at_most_ == 0) return;
  std::erase_if(forget_at_, [now](const auto& entry) { return entry.second <= now; });
  // A key already present is only given a new expiry, so it pushes nothing out even when the map
  // is full.
  if (forget_at_.size() >= at_most_ && !forget_at_.contains(key)) {
    // Full of live entries: the one closest to being forgotten goes.
    const auto oldest =
        std::min_element(forget_at_.begin(), forget_at_.end(),
                         [](const auto& a, const auto& b) { return a.second < b.second; });
    forget_at_.erase(oldest);
  }
  forget_at_[key] = now + keep_for_;
}

}  // namespace fathomly::webconfig
