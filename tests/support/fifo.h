#pragma once
// A FIFO with no writer: what a reader that opens files blindly waits on for
// ever. Tests that hand one to code under test run that code through
// ReturnsWithin, so that a fault fails the test instead of hanging it.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <stdexcept>
#include <utility>

namespace fathomly::testing {

// Makes a FIFO at path; throws when it cannot.
inline std::filesystem::path MakeFifo(const std::filesystem::path& path) {
  if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo " + path.string());
  return path;
}

// What action returns when it returns within limit. Otherwise nullopt, once
// the FIFO has been opened for writing and closed again, which ends a reader
// that waited for a writer, so that the test can go on and fail.
template <typename Action>
auto ReturnsWithin(std::chrono::milliseconds limit, const std::filesystem::path& fifo,
                   Action action) -> std::optional<decltype(action())> {
  auto result = std::async(std::launch::async, std::move(action));
  if (result.wait_for(limit) == std::future_status::ready) return result.get();
  while (result.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer >= 0) ::close(writer);
  }
  static_cast<void>(result.get());
  return std::nullopt;
}

}  // namespace fathomly::testing
