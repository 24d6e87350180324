#include "utils/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace fathomly::utils {
namespace {

// The signal handler may only do async-signal-safe work: it writes one byte
// into a pipe that the waiting thread reads. The pipe is the queue with room
// for one signal; a full pipe drops further signals.
int signal_pipe[2] = {-1, -1};

void OnSignal(int) {
  const int saved_errno = errno;
  const char byte = 1;
  [[maybe_unused]] const auto written = write(signal_pipe[1], &byte, 1);
  errno = saved_errno;
}

void InstallHandlers() {
  if (pipe2(signal_pipe, O_CLOEXEC) != 0) return;
  // Room for one signal: later ones would block, so the write end does not.
  fcntl(signal_pipe[1], F_SETFL, O_NONBLOCK);
  fcntl(signal_pipe[1], F_SETPIPE_SZ, 4096);

  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

}  // namespace

void TakeOverOsSignals() {
  static std::once_flag installed;
  std::call_once(installed, InstallHandlers);
}

void HandleOsSignals(const std::function<void()>& on_signal) {
  TakeOverOsSignals();
  if (signal_pipe[0] < 0) return;

  char byte = 0;
  ssize_t got = 0;
  do {
    got = read(signal_pipe[0], &byte, 1);
  } while (got < 0 && errno == EINTR);
  if (got == 1) on_signal();
}

}  // namespace fathomly::utils
