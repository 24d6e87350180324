#include "utils/environment.h"

#include <cstdlib>

namespace fathomly::utils {

std::string GetEnvironment(const char* name) { return FindEnvironment(name).value_or(""); }

std::optional<std::string> FindEnvironment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace fathomly::utils
