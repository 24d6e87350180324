#include "http/connection_registry.h"

#include <vector>

#include "http/session.h"

namespace fathomly::http {

void ConnectionRegistry::Add(const std::shared_ptr<Session>& session) {
  const std::lock_guard lock(mutex_);
  sessions_.emplace(session.get(), session);
}

void ConnectionRegistry::Remove(const Session* session) {
  const std::lock_guard lock(mutex_);
  if (sessions_.erase(session) > 0 && sessions_.empty()) emptied_.notify_all();
}

template <typename Action>
void ConnectionRegistry::ForEach(Action action) const {
  // Acting outside the lock: a session may remove itself meanwhile.
  std::vector<std::shared_ptr<Session>> alive;
  {
    const std::lock_guard lock(mutex_);
    alive.reserve(sessions_.size());
    for (const auto& [key, weak] : sessions_) {
      if (auto session = weak.lock()) alive.push_back(std::move(session));
    }
  }
  for (const auto& session : alive) action(*session);
}

void ConnectionRegistry::CloseIdle() const {
  ForEach([](Session& session) { session.CloseIfIdle(); });
}

void ConnectionRegistry::CloseAll() const {
  ForEach([](Session& session) { session.Close(); });
}

bool ConnectionRegistry::WaitUntilEmpty(std::chrono::steady_clock::time_point until) const {
  std::unique_lock lock(mutex_);
  return emptied_.wait_until(lock, until, [this] { return sessions_.empty(); });
}

std::size_t ConnectionRegistry::size() const {
  const std::lock_guard lock(mutex_);
  return sessions_.size();
}

}  // namespace fathomly::http
