#include "config/environment.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "utils/environment.h"
#include "utils/os_error.h"
#include "utils/unique_fd.h"

namespace fathomly::config {

Environment ProcessEnvironment() {
  return [](std::string_view name) { return utils::GetEnvironment(std::string(name).c_str()); };
}

bool PathExists(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0;
}

Result<std::string> ReadWholeFile(const std::string& path) {
  const utils::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return Error{"open " + path + ": " + utils::ErrnoText(errno)};
  std::string content;
  char buffer[65536];
  while (true) {
    const ssize_t count = ::read(file.get(), buffer, sizeof buffer);
    if (count < 0) {
      if (errno == EINTR) continue;
      return Error{"read " + path + ": " + utils::ErrnoText(errno)};
    }
    if (count == 0) return content;
    content.append(buffer, static_cast<std::size_t>(count));
    if (content.size() > kMaxConfigFileSize) {
      return Error{"read " + path + ": file is larger than " + std::to_string(kMaxConfigFileSize) +
                   " bytes"};
    }
  }
}

}  // namespace fathomly::config
