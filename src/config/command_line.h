#pragma once
// The flags of the program, defined in one place: config.file (-c), the
// three rate-limit flags and version, with their defaults and help texts.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "flags/parser.h"

namespace fathomly::config {

struct CommandLine {
  std::string config_file;         // "config.file"
  bool config_file_given = false;  // typed on the command line, not defaulted
  bool use_ratelimit = false;
  std::chrono::nanoseconds rate_limit_interval{std::chrono::seconds{1}};
  std::int64_t rate_limit_size = 100;
};

// The default of config.file: getDefaultConfigPath() as the process started,
// before anything of ours changed NEXTDNS_CONFIG_PATH.
const std::string& StartupConfigPath();

// What --version prints, e.g.
// "fathomly, version 1.0.0 (revision: fabc505, compiler: g++ 12.2.0)".
std::string VersionLine();

// The parser of the program, named after the file name of program_path.
flags::Parser NewFlagParser(const std::string& program_path);

// Parses args (the words after the program path) without ending the process.
flags::Outcome ParseArguments(const std::string& program_path, const std::vector<std::string>& args,
                              int help_width = 0);

CommandLine ToCommandLine(const flags::Values& values);

// Parses the process arguments; on help or a malformed command line it
// prints and ends the process (status 0 or 1). A config.file typed on the
// command line becomes NEXTDNS_CONFIG_PATH, so that the file named is the
// file loaded.
CommandLine ParseCommandLine(int argc, char** argv);

}  // namespace fathomly::config
