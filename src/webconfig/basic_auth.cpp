#include "webconfig/basic_auth.h"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <string_view>
#include <vector>

#include "utils/ascii.h"
#include "webconfig/password_hash.h"

namespace fathomly::webconfig {
namespace {

// The cost of the hash an unknown user is checked against when no user
// exists to take it from; never used for an answer.
constexpr int kDefaultCost = 10;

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
  int cost = users.empty() ? kDefaultCost : 0;
  for (const auto& [user, hash] : users) cost = std::max(cost, BcryptCost(hash));
  Result<std::string> unknown_user_hash = RandomPasswordHash(cost);
  if (!unknown_user_hash) return unknown_user_hash.error();
  return std::unique_ptr<BasicAuthChecker>(new BasicAuthChecker(
      std::move(users), std::move(unknown_user_hash.value()), std::move(options)));
}

BasicAuthChecker::BasicAuthChecker(std::map<std::string, std::string> users,
                                   std::string unknown_user_hash, Options options)
    : users_(std::move(users)),
      unknown_user_hash_(std::move(unknown_user_hash)),
      options_(std::move(options)) {}

bool BasicAuthChecker::Check(const std::string& user, const std::string& password) {
  const auto found = users_.find(user);
  const bool known = found != users_.end();
  const std::string& hash = known ? found->second : unknown_user_hash_;
  const Digest key = CacheKey(user, hash, password);
  if (known && Remembered(key)) return true;
  {
    const std::lock_guard lock(mutex_);
    ++bcrypt_runs_;
  }
  const bool matches = PasswordMatches(password, hash);
  if (!known || !matches) return false;
  Remember(key);
  return true;
}

std::size_t BasicAuthChecker::bcrypt_runs() const {
  const std::lock_guard lock(mutex_);
  return bcrypt_runs_;
}

bool BasicAuthChecker::Remembered(const Digest& key) {
  if (IsZero(key)) return false;
  const std::lock_guard lock(mutex_);
  const auto found = remembered_.find(key);
  if (found == remembered_.end()) return false;
  if (found->second > options_.now()) return true;
  remembered_.erase(found);
  return false;
}

void BasicAuthChecker::Remember(const Digest& key) {
  if (IsZero(key) || options_.remember_at_most == 0) return;
  const std::lock_guard lock(mutex_);
  const Clock::time_point now = options_.now();
  std::erase_if(remembered_, [now](const auto& entry) { return entry.second <= now; });
  if (remembered_.size() >= options_.remember_at_most) {
    // Full of live entries: the one closest to being forgotten goes.
    const auto oldest =
        std::min_element(remembered_.begin(), remembered_.end(),
                         [](const auto& a, const auto& b) { return a.second < b.second; });
    remembered_.erase(oldest);
  }
  remembered_[key] = now + options_.remember_for;
}

bool ParseBasicAuthorization(const std::string& value, std::string* user, std::string* password) {
  constexpr std::string_view kScheme = "basic ";
  if (!utils::EqualsIgnoringAsciiCase(std::string_view(value).substr(0, kScheme.size()), kScheme)) {
    return false;
  }
  std::string encoded = value.substr(kScheme.size());
  encoded.erase(0, encoded.find_first_not_of(' '));
  if (encoded.empty() || encoded.size() % 4 != 0) return false;
  std::vector<unsigned char> decoded(encoded.size() / 4 * 3 + 1);
  const int length =
      EVP_DecodeBlock(decoded.data(), reinterpret_cast<const unsigned char*>(encoded.data()),
                      static_cast<int>(encoded.size()));
  if (length < 0) return false;
  // EVP_DecodeBlock counts the bytes the padding stands for.
  std::size_t size = static_cast<std::size_t>(length);
  if (encoded.ends_with("==")) {
    size -= 2;
  } else if (encoded.ends_with("=")) {
    size -= 1;
  }
  const std::string credentials(reinterpret_cast<const char*>(decoded.data()), size);
  const std::size_t colon = credentials.find(':');
  if (colon == std::string::npos) return false;
  *user = credentials.substr(0, colon);
  *password = credentials.substr(colon + 1);
  return true;
}

}  // namespace fathomly::webconfig
