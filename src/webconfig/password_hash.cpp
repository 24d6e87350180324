/*
 * Checks and makes bcrypt hashes through crypt_r. A stored hash carries its own variant, cost and
 * salt, so PasswordMatches passes it whole as the setting and compares the output with it, while
 * HashPassword first generates a setting with a new salt.
 */
#include "webconfig/password_hash.h"

#include <crypt.h>
#include <openssl/crypto.h>

#include <array>
#include <memory>

namespace fathomly::webconfig {
namespace {

// "$2b$10$" and 22 characters of salt, then 31 of hash.
constexpr std::size_t kBcryptLength = 60;
constexpr std::string_view kAlphabet =
    "./ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool IsBcryptHash(std::string_view hash) {
  if (hash.size() != kBcryptLength) return false;
  if (!(hash.starts_with("$2a$") || hash.starts_with("$2b$") || hash.starts_with("$2y$"))) {
    return false;
  }
  // The digits must be checked before BcryptCost, which does arithmetic on whatever characters it
  // finds.
  if (!IsDigit(hash[4]) || !IsDigit(hash[5]) || hash[6] != '$') return false;
  const int cost = BcryptCost(hash);
  if (cost < 4 || cost > 31) return false;
  return hash.substr(7).find_first_not_of(kAlphabet) == std::string_view::npos;
}

// Reads positions 4 and 5 unchecked: "$2b$10$..." gives 1 * 10 + 0 = 10.
int BcryptCost(std::string_view hash) { return (hash[4] - '0') * 10 + (hash[5] - '0'); }

bool PasswordMatches(const std::string& password, const std::string& hash) {
  // crypt_data is 32 kB: on the heap, not on an I/O thread's stack.
  auto data = std::make_unique<crypt_data>();
  const char* computed = crypt_r(password.c_str(), hash.c_str(), data.get());
  // A failed call returns a string that begins with '*', never a hash.
  if (computed == nullptr || computed[0] == '*') return false;
  const std::string_view result(computed);
  // CRYPTO_memcmp reads hash.size() bytes from both sides, so the lengths must be equal first.
  if (result.size() != hash.size()) return false;
  return CRYPTO_memcmp(result.data(), hash.data(), hash.size()) == 0;
}

Result<std::string> HashPassword(const std::string& password, int cost) {
  std::array<char, CRYPT_GENSALT_OUTPUT_SIZE> setting{};
  // With null and 0 for the random bytes, libxcrypt takes them from the system itself.
  if (crypt_gensalt_rn("$2b$", static_cast<unsigned long>(cost), nullptr, 0, setting.data(),
                       setting.size()) == nullptr) {
    return Error{"making a bcrypt salt failed"};
  }
  auto data = std::make_unique<crypt_data>();
  const char* computed = crypt_r(password.c_str(), setting.data(), data.get());
  if (computed == nullptr || computed[0] == '*') return Error{"bcrypt failed"};
  return std::string(computed);
}

}  // namespace fathomly::webconfig
