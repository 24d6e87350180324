#pragma once
// Checks the user name and password of a request against the bcrypt hashes
// of the web configuration. A wrong user costs what a wrong password costs:
// an unknown name is checked against a hash of a random password, at the
// cost of the configured hashes. A successful check is remembered for a
// while, keyed by a SHA-256 of the user, the hash and the password, so that
// a Prometheus scraping every 15 seconds does not pay for bcrypt each time.

#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "utils/result.h"

namespace fathomly::webconfig {

class BasicAuthChecker {
 public:
  using Clock = std::chrono::steady_clock;
  using Digest = std::array<unsigned char, 32>;

  struct Options {
    std::chrono::seconds remember_for{300};
    std::size_t remember_at_most = 32;
    std::function<Clock::time_point()> now = [] { return Clock::now(); };
  };

  // users: user name to bcrypt hash (as WebConfig holds them).
  static Result<std::unique_ptr<BasicAuthChecker>> New(std::map<std::string, std::string> users,
                                                       Options options);
  static Result<std::unique_ptr<BasicAuthChecker>> New(std::map<std::string, std::string> users) {
    return New(std::move(users), Options{});
  }

  // True when user is configured and password is theirs. From any thread.
  bool Check(const std::string& user, const std::string& password);

  // How many bcrypt computations Check has made; what the memory saves.
  std::size_t bcrypt_runs() const;

 private:
  BasicAuthChecker(std::map<std::string, std::string> users, std::string unknown_user_hash,
                   Options options);
  bool Remembered(const Digest& key);
  void Remember(const Digest& key);

  const std::map<std::string, std::string> users_;
  const std::string unknown_user_hash_;
  const Options options_;
  mutable std::mutex mutex_;
  std::map<Digest, Clock::time_point> remembered_;  // key to when it is forgotten
  std::size_t bcrypt_runs_ = 0;
};

// The user name and password of an "Authorization: Basic ..." value; false
// for any other value.
bool ParseBasicAuthorization(const std::string& value, std::string* user, std::string* password);

}  // namespace fathomly::webconfig
