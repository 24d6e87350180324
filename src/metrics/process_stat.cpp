/*
 * Gets numbers and text out of /proc with plain system calls and views into memory the caller
 * owns. ReadSmallFile fills the caller's buffer and returns a view of it; ParseProcessStat walks
 * such text word by word, also through views, and copies out the five numbers it wants. The buffer
 * must therefore stay alive and unchanged while a returned view is in use. Failures come back as
 * nullopt without a reason.
 */
#include "metrics/process_stat.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>

#include "utils/unique_fd.h"

namespace fathomly::metrics {
namespace {

// Fields of /proc/<pid>/stat as the kernel numbers them; field 3 (the state)
// is the first one after the command name.
constexpr int kFirstFieldAfterName = 3;
constexpr int kUserTicksField = 14;
constexpr int kSystemTicksField = 15;
constexpr int kStartTicksField = 22;
constexpr int kVirtualBytesField = 23;
constexpr int kResidentPagesField = 24;

// from_chars stops quietly at the first character it cannot use, so "12x" would give 12; comparing
// the end with the text's end refuses it. A minus sign passes for a signed Number only.
template <typename Number>
bool ParseWhole(std::string_view text, Number& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

// Splits off the next space-separated word; empty when none is left.
std::string_view NextWord(std::string_view& text) {
  const auto start = text.find_first_not_of(' ');
  if (start == std::string_view::npos) {
    text = {};
    return {};
  }
  text.remove_prefix(start);
  // The last word has no space after it: find then gives npos, the largest size, and min turns
  // that into the remaining length.
  const auto end = std::min(text.find(' '), text.size());
  const std::string_view word = text.substr(0, end);
  text.remove_prefix(end);
  return word;
}

}  // namespace

std::optional<ProcessStat> ParseProcessStat(std::string_view line) {
  const auto name_end = line.rfind(')');
  if (name_end == std::string_view::npos) return std::nullopt;
  std::string_view rest = line.substr(name_end + 1);
  // NextWord splits at spaces only, so a newline would stay on the last word and make ParseWhole
  // refuse it.
  if (const auto newline = rest.find('\n'); newline != std::string_view::npos) {
    rest = rest.substr(0, newline);
  }

  ProcessStat stat;
  // Fields in between must be present but may hold anything, such as the state's letter. Whatever
  // follows field 24 is not looked at.
  for (int field = kFirstFieldAfterName; field <= kResidentPagesField; ++field) {
    const std::string_view word = NextWord(rest);
    if (word.empty()) return std::nullopt;
    bool parsed = true;
    switch (field) {
      case kUserTicksField:
        parsed = ParseWhole(word, stat.user_ticks);
        break;
      case kSystemTicksField:
        parsed = ParseWhole(word, stat.system_ticks);
        break;
      case kStartTicksField:
        parsed = ParseWhole(word, stat.start_ticks);
        break;
      case kVirtualBytesField:
        parsed = ParseWhole(word, stat.virtual_bytes);
        break;
      case kResidentPagesField:
        parsed = ParseWhole(word, stat.resident_pages);
        break;
      default:
        break;
    }
    if (!parsed) return std::nullopt;
  }
  return stat;
}

std::optional<std::string_view> ReadSmallFile(const char* path, std::span<char> buffer) {
  const utils::UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  std::size_t length = 0;
  // /proc files are made as they are read and may come in several pieces; a
  // read that fills the buffer leaves the end unknown.
  while (length < buffer.size()) {
    const ssize_t got = ::read(fd.get(), buffer.data() + length, buffer.size() - length);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    // Only a read of 0 proves the end, so the buffer needs a spare byte: a 100-byte file fits in
    // 101 bytes, not in 100. An empty file gives an empty view, not nullopt.
    if (got == 0) return std::string_view(buffer.data(), length);
    length += static_cast<std::size_t>(got);
  }
  return std::nullopt;
}

std::optional<std::uint64_t> CountDirectoryEntries(const char* path) {
  // unique_ptr does not call its deleter on null, so a failed opendir leaves nothing to close.
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(path), &::closedir);
  if (!dir) return std::nullopt;
  std::uint64_t count = 0;
  while (const dirent* entry = ::readdir(dir.get())) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) ++count;
  }
  return count;
}

}  // namespace fathomly::metrics
