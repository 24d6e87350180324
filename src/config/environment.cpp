#include "config/environment.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "utils/environment.h"

namespace fathomly::config {

Environment ProcessEnvironment() {
  return [](std::string_view name) { return utils::GetEnvironment(std::string(name).c_str()); };
}

bool PathExists(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0;
}

}  // namespace fathomly::config
