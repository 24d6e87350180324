#pragma once
// Gives the memory that malloc holds free back to the system once a burst of
// connections is over.
//
// glibc keeps what is freed in its arenas (one per thread that allocated, up
// to eight per core) and returns on its own only what lies at the top of a
// heap. Buffers of many connections freed in any order leave holes below
// chunks still in use, so after a burst most of the burst's memory would stay
// resident for good. malloc_trim walks every arena and releases every free
// page. It locks each arena in turn and takes a millisecond or so after a
// large burst, so it runs at most once per interval: the first request starts
// the interval, and one trim at its end covers every request made meanwhile.

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <functional>
#include <mutex>

namespace fathomly::http {

class MemoryTrimmer {
 public:
  // `trim` gives the memory back; malloc_trim unless a test says otherwise.
  MemoryTrimmer(boost::asio::io_context& io, std::chrono::milliseconds interval,
                std::function<void()> trim = MallocTrim);
  MemoryTrimmer(const MemoryTrimmer&) = delete;
  MemoryTrimmer& operator=(const MemoryTrimmer&) = delete;

  // Asks for a trim at the end of the current interval. From any thread.
  void Request();
  // Cancels a pending trim and ignores later requests, so that the I/O
  // threads have nothing left to wait for. From any thread.
  void Stop();

  // Releases every free page of every malloc arena.
  static void MallocTrim();

 private:
  void Trim();

  const std::chrono::milliseconds interval_;
  const std::function<void()> trim_;
  std::mutex mutex_;
  boost::asio::steady_timer timer_;  // guarded by mutex_
  bool pending_ = false;             // guarded by mutex_
  bool stopped_ = false;             // guarded by mutex_
};

}  // namespace fathomly::http
