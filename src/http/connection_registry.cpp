/*
 * Maps each session's address to a weak pointer under one mutex, so being listed does not keep a
 * session alive. The closing calls first take the live sessions from Alive and then act on them
 * with the mutex free. Remove wakes WaitUntilEmpty when it erases the last entry.
 */
#include "http/connection_registry.h"

#include <algorithm>
#include <tuple>
#include <vector>

#include "http/session.h"

namespace fathomly::http {

void ConnectionRegistry::Add(const std::shared_ptr<Session>& session) {
  const std::lock_guard lock(mutex_);
  sessions_.emplace(session.get(), session);
}

void ConnectionRegistry::Remove(const Session* session) {
  const std::lock_guard lock(mutex_);
  // Erasing an absent key returns 0, so only the removal that empties the map wakes the waiters.
  if (sessions_.erase(session) > 0 && sessions_.empty()) emptied_.notify_all();
}

std::vector<std::shared_ptr<Session>> ConnectionRegistry::Alive() const {
  std::vector<std::shared_ptr<Session>> alive;
  const std::lock_guard lock(mutex_);
  alive.reserve(sessions_.size());
  for (const auto& [key, weak] : sessions_) {
    if (auto session = weak.lock()) alive.push_back(std::move(session));
  }
  return alive;
}

template <typename Action>
void ConnectionRegistry::ForEach(Action action) const {
  // Acting outside the lock: a session may remove itself meanwhile.
  for (const auto& session : Alive()) action(*session);
}

void ConnectionRegistry::CloseIdle() const {
  ForEach([](Session& session) { session.CloseIfIdle(); });
}

void ConnectionRegistry::CloseAll() const {
  ForEach([](Session& session) { session.Close(); });
}

std::size_t ConnectionRegistry::CloseOldestIdle(std::size_t count) const {
  struct Candidate {
    Session::Idleness idleness;
    Session* session;
  };
  // Owns the sessions until the function returns, which keeps the raw pointers in the candidates
  // valid.
  const std::vector<std::shared_ptr<Session>> alive = Alive();
  std::vector<Candidate> idle;
  for (const auto& session : alive) {
    const Session::Idleness idleness = session->idleness();
    if (idleness.idle) idle.push_back({idleness, session.get()});
  }
  // false sorts before true, so kept-alive connections come last. With a count of 2, a kept-alive
  // one idle since 1 survives while new ones idle since 3 and 5 are asked, in that order.
  const auto first_to_close = [](const Candidate& a, const Candidate& b) {
    return std::tie(a.idleness.kept_alive, a.idleness.since) <
           std::tie(b.idleness.kept_alive, b.idleness.since);
  };
  const std::size_t closing = std::min(count, idle.size());
  std::partial_sort(idle.begin(), idle.begin() + static_cast<std::ptrdiff_t>(closing), idle.end(),
                    first_to_close);
  for (std::size_t i = 0; i < closing; ++i) idle[i].session->CloseIfIdle();
  return closing;
}

bool ConnectionRegistry::WaitUntilEmpty(std::chrono::steady_clock::time_point until) const {
  std::unique_lock lock(mutex_);
  // Waiting releases the mutex, so Remove can get in; a map that is already empty returns true at
  // once.
  return emptied_.wait_until(lock, until, [this] { return sessions_.empty(); });
}

std::size_t ConnectionRegistry::size() const {
  const std::lock_guard lock(mutex_);
  return sessions_.size();
}

}  // namespace fathomly::http
