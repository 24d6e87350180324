#include "webconfig/basic_auth.h"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string_view>

#include "utils/ascii.h"
#include "utils/base64.h"
#include "webconfig/password_hash.h"

namespace fathomly::webconfig {
namespace {

// A bcrypt hash at cost 10 (what htpasswd -B makes) of a random password
// that nobody kept. A constant, so that start-up runs no bcrypt: making one
// at the highest cost in the file took 20 s for a cost-18 hash, and for ever
// for cost 31. It is never used for an answer, only for the time it takes.
constexpr std::string_view kDecoyHash =
    "$2b$10$g9aTE8EoQHbnuez71c9FJOn0aAphIum4omlrc0t1qOo0YTUApjuI2";

bool HoldsNul(const std::string& password) { return password.find('\0') != std::string::npos; }

BasicAuthChecker::Digest CacheKey(const std::string& user, const std::string& hash,
                                  const std::string& password) {
  BasicAuthChecker::Digest digest{};
  const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                        &EVP_MD_CTX_free);
  // Lengths first, so that no two triples give the same input.
  const std::string lengths = std::to_string(user.size()) + ":" + std::to_string(hash.size()) +
                              ":" + std::to_string(password.size()) + ":";
  unsigned int size = 0;
  const bool ok = context != nullptr &&
                  EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) == 1 &&
                  EVP_DigestUpdate(context.get(), lengths.data(), lengths.size()) == 1 &&
                  EVP_DigestUpdate(context.get(), user.data(), user.size()) == 1 &&
                  EVP_DigestUpdate(context.get(), hash.data(), hash.size()) == 1 &&
                  EVP_DigestUpdate(context.get(), password.data(), password.size()) == 1 &&
                  EVP_DigestFinal_ex(context.get(), digest.data(), &size) == 1;
  // Without a digest nothing is remembered: an all-zero key is never stored.
  if (!ok || size != digest.size()) digest.fill(0);
  return digest;
}

bool IsZero(const BasicAuthChecker::Digest& digest) {
  return std::all_of(digest.begin(), digest.end(), [](unsigned char byte) { return byte == 0; });
}

}  // namespace

Result<std::unique_ptr<BasicAuthChecker>> BasicAuthChecker::New(
    std::map<std::string, std::string> users, Options options) {
  return std::unique_ptr<BasicAuthChecker>(
      new BasicAuthChecker(std::move(users), std::move(options)));
}

BasicAuthChecker::BasicAuthChecker(std::map<std::string, std::string> users, Options options)
    : users_(std::move(users)),
      decoy_hash_(kDecoyHash),
      options_(std::move(options)),
      successes_(options_.remember_for, options_.remember_at_most),
      failures_(options_.remember_for, options_.remember_failures_at_most) {}

std::string_view BasicAuthChecker::DecoyHash() { return kDecoyHash; }

const std::string& BasicAuthChecker::HashOf(const std::string& user) const {
  const auto found = users_.find(user);
  return found == users_.end() ? decoy_hash_ : found->second;
}

std::optional<bool> BasicAuthChecker::Known(const std::string& user, const std::string& password) {
  if (HoldsNul(password)) return false;
  return Remembered(CacheKey(user, HashOf(user), password));
}

bool BasicAuthChecker::Check(const std::string& user, const std::string& password) {
  if (HoldsNul(password)) return false;
  const std::string& hash = HashOf(user);
  const Digest key = CacheKey(user, hash, password);
  if (const std::optional<bool> remembered = Remembered(key)) return *remembered;
  {
    const std::lock_guard lock(mutex_);
    ++bcrypt_runs_;
  }
  // An unknown user pays for bcrypt too, and is remembered the same way, so
  // that neither the time of a first attempt nor that of a repeated one
  // tells whether the user exists.
  const bool accepted = PasswordMatches(password, hash) && users_.contains(user);
  Remember(key, accepted);
  return accepted;
}

std::size_t BasicAuthChecker::bcrypt_runs() const {
  const std::lock_guard lock(mutex_);
  return bcrypt_runs_;
}

std::optional<bool> BasicAuthChecker::Remembered(const Digest& key) {
  if (IsZero(key)) return std::nullopt;
  const std::lock_guard lock(mutex_);
  const Clock::time_point now = options_.now();
  if (successes_.Holds(key, now)) return true;
  if (failures_.Holds(key, now)) return false;
  return std::nullopt;
}

void BasicAuthChecker::Remember(const Digest& key, bool accepted) {
  if (IsZero(key)) return;
  const std::lock_guard lock(mutex_);
  (accepted ? successes_ : failures_).Add(key, options_.now());
}

bool ParseBasicAuthorization(const std::string& value, std::string* user, std::string* password) {
  constexpr std::string_view kScheme = "basic ";
  if (!utils::EqualsIgnoringAsciiCase(std::string_view(value).substr(0, kScheme.size()), kScheme)) {
    return false;
  }
  std::string encoded = value.substr(kScheme.size());
  encoded.erase(0, encoded.find_first_not_of(' '));
  if (encoded.empty()) return false;
  const std::optional<std::string> credentials = utils::DecodeBase64(encoded);
  if (!credentials) return false;
  const std::size_t colon = credentials->find(':');
  if (colon == std::string::npos) return false;
  *user = credentials->substr(0, colon);
  *password = credentials->substr(colon + 1);
  return true;
}

}  // namespace fathomly::webconfig
