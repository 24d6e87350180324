#pragma once
// The flags of the program, each declared once (CommandLineFlags):
// config.file (-c), the three rate-limit flags, web.config.file,
// web.max-requests, web.timeout-offset, the flags Go exporters share (web.listen-address,
// web.telemetry-path, log.level, log.format), then version; and the record
// their values fill.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "config/environment.h"
#include "flags/declaration.h"
#include "flags/parser.h"

namespace fathomly::config {

// The values of the program's flags. Each flag is declared once, with its
// name, help and default, in the table of command_line.cpp, which names the
// member here its value goes to; a record read from a command line holds
// every flag's value or default, and so does DefaultCommandLine(); a record
// built by hand starts from zeros.
struct CommandLine {
  std::string config_file{};       // "config.file"
  bool config_file_given = false;  // typed on the command line, not defaulted
  bool use_ratelimit = false;
  std::chrono::nanoseconds rate_limit_interval{};
  std::int64_t rate_limit_size = 0;
  std::string web_config_file{};  // "web.config.file"; empty: plain HTTP, no authentication
  // "web.max-requests": scrapes in flight at once; 0 (or less): no bound.
  std::int64_t max_requests = 0;
  // "web.timeout-offset": taken from the scraper's timeout to make the time
  // a scrape has to answer.
  std::chrono::nanoseconds timeout_offset{};
  // The flags Go exporters share. Each replaces its configuration-file
  // setting only when typed (config::Load), so each records whether it was.
  std::vector<std::string> listen_addresses{};  // "web.listen-address", host:port each
  bool listen_addresses_given = false;
  std::string telemetry_path{};  // "web.telemetry-path"; the file's metricsPath
  bool telemetry_path_given = false;
  std::string log_level{};  // "log.level": debug, info, warn or error
  bool log_level_given = false;
  std::string log_format{};  // "log.format": logfmt or json
  bool log_format_given = false;
};

// What --version prints, e.g.
// "fathomly, version 1.0.0 (revision: fabc505, compiler: g++ 12.2.0)".
std::string VersionLine();

// The parser of the program, named after the file name of program_path;
// default_config_file is what config.file holds when it is not typed.
flags::Parser NewFlagParser(const std::string& program_path,
                            const std::string& default_config_file);

// Parses args (the words after the program path) without ending the
// process, with config.file defaulting to DefaultConfigPath of environment.
flags::Outcome ParseArguments(const std::string& program_path, const std::vector<std::string>& args,
                              int help_width, const Environment& environment);
// The same over the environment of this process.
flags::Outcome ParseArguments(const std::string& program_path, const std::vector<std::string>& args,
                              int help_width = 0);

// The flags of the program, one declaration each, in the order of the help
// screen; default_config_file is what config.file holds when it is not typed.
flags::FlagDeclarations<CommandLine> CommandLineFlags(const std::string& default_config_file);

// The record of the values parsed (typed in or defaulted).
CommandLine ToCommandLine(const flags::Values& values);

// Every flag at its default, config.file empty and not given: the command
// line of the built-in configuration (DefaultConfig).
CommandLine DefaultCommandLine();

// The process arguments, parsed once. Nothing is printed yet: on help,
// --version or a malformed command line, outcome says what to print and
// with which status to end, and flags::Finish(outcome) does it. values holds
// what the parser found even then, so that a file typed before a bad word
// is still the file chosen.
struct ParsedCommandLine {
  flags::Outcome outcome;
  CommandLine values;
};
ParsedCommandLine ParseCommandLine(int argc, char** argv, const Environment& environment);

}  // namespace fathomly::config
