#pragma once
// The server's list of open connections, so that a shutdown can close the
// idle ones and wait for the busy ones, and so that the idle ones can make
// room when descriptors run out.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace fathomly::http {

class Session;

class ConnectionRegistry {
 public:
  void Add(const std::shared_ptr<Session>& session);
  // Called when a connection has finished its last exchange; a second call
  // for the same connection does nothing.
  void Remove(const Session* session);

  // Asks every connection to close now if it waits for a request, and to
  // close after its answer otherwise (the server's shutdown flag does that).
  void CloseIdle() const;
  // Closes every connection, busy or not.
  void CloseAll() const;
  // Asks up to `count` idle connections to close, if still idle when they
  // get to it: first those that never sent a request, then kept-alive ones,
  // each longest idle first. A client holding connections open without a
  // word loses them before a scraper loses its kept-alive one. Returns how
  // many were asked.
  std::size_t CloseOldestIdle(std::size_t count) const;

  // Waits until no connection is left or the time has come; true when none is
  // left.
  bool WaitUntilEmpty(std::chrono::steady_clock::time_point until) const;
  std::size_t size() const;

 private:
  // The sessions still there, held so that they stay while acted upon.
  std::vector<std::shared_ptr<Session>> Alive() const;
  template <typename Action>
  void ForEach(Action action) const;

  mutable std::mutex mutex_;
  mutable std::condition_variable emptied_;
  std::unordered_map<const Session*, std::weak_ptr<Session>> sessions_;
};

}  // namespace fathomly::http
