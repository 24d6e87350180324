#include "utils/capped_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "utils/os_error.h"
#include "utils/unique_fd.h"

namespace fathomly::utils {
namespace {

std::string TooLarge(const std::string& path, std::size_t max_bytes) {
  return "read " + path + ": file is larger than " + std::to_string(max_bytes) + " bytes";
}

// Why a file's status rules it out, or an empty text when it may be read.
std::string Refusal(const std::string& path, const struct stat& status, std::size_t max_bytes) {
  if (S_ISDIR(status.st_mode)) return PathErrorText("read", path, EISDIR);
  if (!S_ISREG(status.st_mode)) return "read " + path + ": is not a regular file";
  if (status.st_size < 0 || static_cast<std::size_t>(status.st_size) > max_bytes) {
    return TooLarge(path, max_bytes);
  }
  return "";
}

}  // namespace

Result<std::string> ReadCappedFile(const std::string& path, std::size_t max_bytes) {
  // The status before opening, so that nothing but a regular file is ever
  // opened: opening a device can have effects of its own.
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return Error{PathErrorText("open", path, errno)};
  if (std::string refusal = Refusal(path, status, max_bytes); !refusal.empty()) {
    return Error{std::move(refusal)};
  }
  // Non-blocking, so that a FIFO put in the file's place since the status
  // query cannot hold the open; the status of what was opened decides.
  const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!file.valid()) return Error{PathErrorText("open", path, errno)};
  if (::fstat(file.get(), &status) != 0) return Error{PathErrorText("read", path, errno)};
  if (std::string refusal = Refusal(path, status, max_bytes); !refusal.empty()) {
    return Error{std::move(refusal)};
  }

  // A file may grow while it is read, and some (those under /proc) report
  // no size at all: the bound is checked on what is read, one byte past it
  // at most.
  std::string content;
  content.reserve(static_cast<std::size_t>(status.st_size));
  std::array<char, 65536> buffer{};
  while (true) {
    const std::size_t wanted = std::min(buffer.size(), max_bytes + 1 - content.size());
    const ssize_t count = ::read(file.get(), buffer.data(), wanted);
    if (count < 0) {
      if (errno == EINTR) continue;
      return Error{PathErrorText("read", path, errno)};
    }
    if (count == 0) return content;
    content.append(buffer.data(), static_cast<std::size_t>(count));
    if (content.size() > max_bytes) return Error{TooLarge(path, max_bytes)};
  }
}

}  // namespace fathomly::utils
