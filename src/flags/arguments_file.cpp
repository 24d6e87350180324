#include "flags/arguments_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "utils/os_error.h"
#include "utils/unique_fd.h"

namespace fathomly::flags {
namespace {

std::string Quoted(const std::string& path) { return "\"" + path + "\""; }

bool IsBlank(std::string_view line) {
  return line.find_first_not_of(" \t\n\v\f\r") == std::string_view::npos;
}

// The length limit applies to the line without its line end.
bool TooLong(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line.size() > kMaxArgumentsLine;
}

void AddWord(std::string_view line, std::vector<std::string>& words) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.empty() || IsBlank(line) || line.front() == '#') return;
  words.emplace_back(line);
}

}  // namespace

Result<std::vector<std::string>> ReadArgumentsFile(const std::string& path) {
  const utils::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) {
    return Error{"failed to open arguments file " + Quoted(path) + ": open " + path + ": " +
                 utils::ErrnoText(errno)};
  }
  const auto read_error = [&path](const std::string& reason) {
    return Error{"failed to read arguments from " + Quoted(path) + ": " + reason};
  };

  std::vector<std::string> words;
  std::string pending;  // the line read so far
  char buffer[16384];
  while (true) {
    const ssize_t count = ::read(file.get(), buffer, sizeof buffer);
    if (count < 0) {
      if (errno == EINTR) continue;
      return read_error("read " + path + ": " + utils::ErrnoText(errno));
    }
    if (count == 0) break;
    std::string_view chunk(buffer, static_cast<std::size_t>(count));
    for (std::size_t newline = chunk.find('\n'); newline != std::string_view::npos;
         newline = chunk.find('\n')) {
      pending.append(chunk.substr(0, newline));
      chunk.remove_prefix(newline + 1);
      if (TooLong(pending)) return read_error("line too long");
      AddWord(pending, words);
      pending.clear();
    }
    pending.append(chunk);
    // A line end of "\r\n" may still come, so allow one byte for its "\r".
    if (pending.size() > kMaxArgumentsLine + 1) return read_error("line too long");
  }
  if (TooLong(pending)) return read_error("line too long");
  AddWord(pending, words);
  return words;
}

}  // namespace fathomly::flags
