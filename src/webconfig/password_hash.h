#pragma once
// bcrypt, through the system's crypt_r (libxcrypt): checking a password
// against a "$2a$", "$2b$" or "$2y$" hash, and making a hash.

#include <optional>
#include <string>
#include <string_view>

#include "utils/result.h"

namespace fathomly::webconfig {

// True for the form "$2x$NN$" followed by 53 characters of bcrypt's
// alphabet, with a cost that bcrypt accepts (4 to 31).
bool IsBcryptHash(std::string_view hash);

// The cost of a hash that IsBcryptHash accepts.
int BcryptCost(std::string_view hash);

// True when password hashes to hash. Takes bcrypt's time whatever the
// outcome, and compares the result in constant time.
bool PasswordMatches(const std::string& password, const std::string& hash);

// A "$2b$" hash of password at the given cost, with a random salt.
Result<std::string> HashPassword(const std::string& password, int cost);

}  // namespace fathomly::webconfig
