#pragma once
// Checks the user name and password of a request against the bcrypt hashes
// of the web configuration. A wrong user costs about what a wrong password
// costs: an unknown name is checked against a fixed decoy hash at cost 10.
// Recent outcomes, failures as well as successes, are remembered for a
// while, keyed by a SHA-256 of the user, the hash and the password (never
// the password itself), so that a Prometheus scraping every 15 seconds, or
// one that keeps sending a wrong password, does not pay for bcrypt each time.

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "utils/result.h"
#include "webconfig/check_memory.h"

namespace fathomly::webconfig {

class BasicAuthChecker {
 public:
  using Clock = CheckMemory::Clock;
  using Digest = CheckMemory::Key;

  struct Options {
    // How long an outcome is remembered.
    std::chrono::seconds remember_for{300};
    // Successes remembered at most: one per scraper and user is plenty.
    std::size_t remember_at_most = 32;
    // Failures remembered at most. They are kept apart from the successes,
    // so that a flood of wrong passwords never pushes a right one out;
    // 256 keys are about 20 KiB.
    std::size_t remember_failures_at_most = 256;
    std::function<Clock::time_point()> now = [] { return Clock::now(); };
  };

  // users: user name to bcrypt hash (as WebConfig holds them). Runs no
  // bcrypt, whatever the costs of the hashes.
  static Result<std::unique_ptr<BasicAuthChecker>> New(std::map<std::string, std::string> users,
                                                       Options options);
  static Result<std::unique_ptr<BasicAuthChecker>> New(std::map<std::string, std::string> users) {
    return New(std::move(users), Options{});
  }

  // The outcome when it is known without bcrypt: remembered from an earlier
  // check, or false for a password holding NUL (bcrypt would stop at the
  // NUL, so "secret\0junk" would pass for "secret"). nullopt when only Check
  // can tell. Takes microseconds; from any thread.
  std::optional<bool> Known(const std::string& user, const std::string& password);

  // True when user is configured and password is theirs: the known outcome,
  // or else bcrypt's, which is then remembered. bcrypt takes tens to
  // hundreds of milliseconds: never call this on an I/O thread. From any
  // thread.
  bool Check(const std::string& user, const std::string& password);

  // How many bcrypt computations Check has made; what the memory saves.
  std::size_t bcrypt_runs() const;

  // What an unknown user's password is checked against: a bcrypt hash, at
  // cost 10, of a random password that was thrown away.
  static std::string_view DecoyHash();

 private:
  BasicAuthChecker(std::map<std::string, std::string> users, Options options);
  // The user's hash, or the decoy for an unknown user.
  const std::string& HashOf(const std::string& user) const;
  std::optional<bool> Remembered(const Digest& key);
  void Remember(const Digest& key, bool accepted);

  const std::map<std::string, std::string> users_;
  const std::string decoy_hash_;
  const Options options_;
  mutable std::mutex mutex_;
  CheckMemory successes_;
  CheckMemory failures_;
  std::size_t bcrypt_runs_ = 0;
};

// The user name and password of an "Authorization: Basic ..." value; false
// for any other value.
bool ParseBasicAuthorization(const std::string& value, std::string* user, std::string* password);

}  // namespace fathomly::webconfig
