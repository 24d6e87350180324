#pragma once
// Graceful stop on SIGINT and SIGTERM.

#include <functional>

namespace fathomly::utils {

// Takes over SIGINT and SIGTERM, waits for the first of them and then calls
// the function once. Blocks the calling thread: run it on a thread of its
// own. From the moment it is called, neither signal has its default effect
// any more; signals after the first are dropped.
void HandleOsSignals(const std::function<void()>& on_signal);

// Takes over SIGINT and SIGTERM at once, so that a signal that arrives before
// the waiting thread runs is queued instead of ending the process. Called by
// HandleOsSignals too; calling it first closes that gap.
void TakeOverOsSignals();

}  // namespace fathomly::utils
