#pragma once
// A bounded memory of password checks: the keys of recent checks (digests,
// never passwords), each forgotten after a while. When it is full, the entry
// closest to being forgotten makes room. Not safe for concurrent use: its
// owner locks.

#include <array>
#include <chrono>
#include <cstddef>
#include <map>

namespace fathomly::webconfig {

class CheckMemory {
 public:
  using Clock = std::chrono::steady_clock;
  using Key = std::array<unsigned char, 32>;

  CheckMemory(std::chrono::seconds keep_for, std::size_t at_most)
      : keep_for_(keep_for), at_most_(at_most) {}

  // Whether key was added less than keep_for before now.
  bool Holds(const Key& key, Clock::time_point now);
  // Remembers key from now on; does nothing when at_most is 0.
  void Add(const Key& key, Clock::time_point now);

  std::size_t size() const { return forget_at_.size(); }

 private:
  const std::chrono::seconds keep_for_;
  const std::size_t at_most_;
  std::map<Key, Clock::time_point> forget_at_;
};

}  // namespace fathomly::webconfig
