#pragma once
// Graceful stop on SIGINT and SIGTERM.
//
// The signals are blocked, never handled: a thread of its own takes them with
// sigwaitinfo(). That is the usual way for a program with threads, and it
// needs no signal handler at all, so nothing runs in signal context.

#include <functional>

namespace fathomly::utils {

// Blocks SIGINT and SIGTERM in the calling thread and in every thread it
// starts from then on, so that neither signal has its default effect any
// more: one that arrives before anybody waits for it stays pending and is
// taken by HandleOsSignals. Call it from the main thread before it starts
// any other thread; a thread started earlier keeps the default effect.
void TakeOverOsSignals();

// Takes over the signals (see above), waits for the first of SIGINT and
// SIGTERM and then calls the function once. Blocks the calling thread: run it
// on a thread of its own. Signals after the first stay pending and do nothing.
void HandleOsSignals(const std::function<void()>& on_signal);

}  // namespace fathomly::utils
