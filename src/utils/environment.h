#pragma once
// Reading the process environment in one place, so every module treats an
// unset variable the same way.

#include <optional>
#include <string>

namespace fathomly::utils {

// The variable's value; "" when it is unset, as a shell reads it.
std::string GetEnvironment(const char* name);

// The variable's value; nullopt when it is unset, for the few settings where
// an empty value means something other than no value.
std::optional<std::string> FindEnvironment(const char* name);

}  // namespace fathomly::utils
