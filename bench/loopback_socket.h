#pragma once
// Small pieces shared by the connection tools of the benchmarks: an owned
// socket descriptor, a non-blocking connect to a loopback port, and raising
// the descriptor limit.

#include <chrono>
#include <cstdint>
#include <string>

namespace fathomly::bench {

// Owns one file descriptor and closes it when it goes.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release();
  void reset();

 private:
  int fd_ = -1;
};

// Starts a non-blocking connect to 127.0.0.1:port. The socket is returned at
// once (connect in progress); an invalid one with errno set when even that
// fails (for example EMFILE).
UniqueFd StartConnect(std::uint16_t port);

// Waits until a connect started by StartConnect has finished. Returns "" on
// success, else why it failed.
std::string FinishConnect(const UniqueFd& socket, std::chrono::milliseconds timeout);

// Raises the soft limit of open descriptors to at least `wanted` (up to the
// hard limit). Returns the limit in force afterwards.
long RaiseDescriptorLimit(long wanted);

// True when the peer has closed the connection or it broke; does not wait.
bool PeerClosed(const UniqueFd& socket);

}  // namespace fathomly::bench
