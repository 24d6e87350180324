#pragma once
// A call's time limit as a point in time, so that every step of the call
// (connecting, the handshake, each read and write) draws on the same budget.

#include <chrono>

namespace fathomly::api {

using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;

// Milliseconds left until the deadline for poll(): 0 once it has passed,
// rounded up so that a wait never ends just before the deadline.
inline int MillisecondsLeft(Deadline deadline) {
  const auto left = deadline - Clock::now();
  if (left <= Clock::duration::zero()) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return ms > 2'000'000'000 ? 2'000'000'000 : static_cast<int>(ms);
}

}  // namespace fathomly::api
