#include "utils/signals.h"

#include <signal.h>

#include <cerrno>

namespace fathomly::utils {
namespace {

sigset_t StopSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  return signals;
}

}  // namespace

void TakeOverOsSignals() {
  const sigset_t signals = StopSignals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

void HandleOsSignals(const std::function<void()>& on_signal) {
  TakeOverOsSignals();
  const sigset_t signals = StopSignals();
  int taken = -1;
  do {
    taken = sigwaitinfo(&signals, nullptr);
  } while (taken < 0 && errno == EINTR);
  if (taken > 0) on_signal();
}

}  // namespace fathomly::utils
