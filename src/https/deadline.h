#pragma once
// A call's time limit as a point in time, so that every step of the call
// (connecting, the handshake, each read and write) draws on the same budget.

#include <chrono>
#include <functional>

namespace fathomly::https {

using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;

// Where a call reads the time when it checks its deadline: the steady clock,
// or a fake one in tests, so that an answer that never ends is cut off at a
// known point.
using TimeSource = std::function<Clock::time_point()>;

// The text of a read that the deadline cut off, in every layer alike.
inline constexpr const char* kReadTimedOut = "read: timed out";

// Milliseconds left until the deadline for poll(): 0 once it has passed,
// rounded up so that a wait never ends just before the deadline.
inline int MillisecondsLeft(Deadline deadline) {
  const auto left = deadline - Clock::now();
  if (left <= Clock::duration::zero()) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return ms > 2'000'000'000 ? 2'000'000'000 : static_cast<int>(ms);
}

}  // namespace fathomly::https
