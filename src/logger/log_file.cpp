/*
 * Prepares the place a log file is written to, using plain POSIX calls and turning a failed mkdir
 * or open into an error text built from the path and errno. Init asks for the directory, creates
 * it if missing, then opens the file.
 */
#include "logger/log_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "utils/os_error.h"

namespace fathomly::logger {

using utils::PathErrorText;
using utils::UniqueFd;
namespace {

constexpr mode_t kDirectoryMode = 0755;
constexpr mode_t kFileMode = 0666;

bool IsDirectory(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// Creates path and every missing parent; an existing directory is success.
Status MakeDirectoryAll(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) == 0) {
    if (S_ISDIR(status.st_mode)) return {};
    return Error{PathErrorText("mkdir", path, ENOTDIR)};
  }
  // Without trailing slashes, "/a/b/" has the parent "/a" rather than "/a/b".
  std::string_view parent = path;
  while (!parent.empty() && parent.back() == '/') parent.remove_suffix(1);
  const std::size_t slash = parent.rfind('/');
  // Parents are made first, by recursion: "/a/b/c" asks for "/a/b", then "/a", whose only slash is
  // at 0, which ends it.
  if (slash != std::string_view::npos && slash > 0) {
    if (Status made = MakeDirectoryAll(std::string(parent.substr(0, slash))); !made) return made;
  }
  if (::mkdir(path.c_str(), kDirectoryMode) != 0) {
    // Saved at once, because the stat in IsDirectory may overwrite errno.
    const int error_number = errno;
    // Another process may have created it meanwhile.
    if (IsDirectory(path)) return {};
    return Error{PathErrorText("mkdir", path, error_number)};
  }
  return {};
}

}  // namespace

std::optional<std::string> LogDirectory(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos || slash == 0) return std::nullopt;
  return std::string(path.substr(0, slash));
}

Status CreateMissingDirectory(const std::string& directory) {
  struct stat status {};
  if (::stat(directory.c_str(), &status) == 0 || errno != ENOENT) return {};
  return MakeDirectoryAll(directory);
}

Result<UniqueFd> OpenForAppend(const std::string& path) {
  // O_APPEND puts each write at the file's current end; O_CLOEXEC keeps the descriptor out of
  // programs started by exec.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, kFileMode);
  if (fd < 0) return Error{PathErrorText("open", path, errno)};
  return UniqueFd(fd);
}

}  // namespace fathomly::logger
