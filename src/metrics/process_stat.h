#pragma once
// What the kernel says about a process under /proc, read without allocating:
// the fields of /proc/<pid>/stat that the process metrics use and the number
// of open descriptors.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace fathomly::metrics {

// The fields of one /proc/<pid>/stat line that the process metrics use, in
// the kernel's own units.
struct ProcessStat {
  std::uint64_t user_ticks = 0;     // utime (field 14), clock ticks
  std::uint64_t system_ticks = 0;   // stime (field 15), clock ticks
  std::uint64_t start_ticks = 0;    // starttime (field 22), clock ticks after boot
  std::uint64_t virtual_bytes = 0;  // vsize (field 23)
  std::int64_t resident_pages = 0;  // rss (field 24)

  bool operator==(const ProcessStat&) const = default;
};

// Parses a /proc/<pid>/stat line. The command name (field 2) stands in
// parentheses and may itself hold spaces and parentheses, so the fields are
// counted from the last ')'. nullopt when there is no ')', a field is missing
// or a field is not a whole number.
std::optional<ProcessStat> ParseProcessStat(std::string_view line);

// Reads the whole file into the buffer and returns the text read. nullopt
// when the file cannot be read or does not fit the buffer.
std::optional<std::string_view> ReadSmallFile(const char* path, std::span<char> buffer);

// The number of entries of a directory, "." and ".." not counted. For
// /proc/self/fd that is the open descriptors, the one that reads the
// directory included. nullopt when the directory cannot be read.
std::optional<std::uint64_t> CountDirectoryEntries(const char* path);

}  // namespace fathomly::metrics
