/*
 * Turns the process arguments into a CommandLine record by way of one table of flag declarations.
 * CommandLineFlags serves three uses: NewFlagParser registers its flags, ToCommandLine uses it to
 * route parsed values to members, and DefaultCommandLine takes its defaults alone.
 * ParseCommandLine runs the whole path, from program name and help width through parsing to the
 * filled record.
 */
#include "config/command_line.h"

#include <string>

#include "config/config.h"
#include "config/config_file.h"
#include "config/manual.h"
#include "flags/help.h"
#include "utils/build_info.h"

namespace fathomly::config {
namespace {

// Scrapes (metrics path and /probe together) that may be in flight at once
// by default: Go exporters' default for the same flag. It is far above what
// the usual scrapers need (a Prometheus pair, a probe job's targets) and caps
// what a flood of scrapes can start: 40 threads, and 40 scrapes' API calls
// at a time on the user's key.
constexpr std::int64_t kDefaultMaxRequests = 40;

// The record's own address, port and metricsPath, before the environment
// and the file: what the help screen shows as the flags' defaults. (Not
// DefaultConfig(), which is built from these flags.)
std::string BuiltInListenAddress() {
  const Config built_in;
  return built_in.address + ":" + std::to_string(built_in.port);
}
std::string BuiltInMetricsPath() { return Config().metrics_path; }

// "/usr/bin/fathomly" gives "fathomly"; a path without a slash is returned whole.
std::string FileName(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::vector<std::string> Arguments(int argc, char** argv) {
  std::vector<std::string> args;
  // Starts at 1 to leave out the program path, which ParseCommandLine passes separately. With argc
  // 0 or 1 the list is empty.
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return args;
}

}  // namespace

std::string VersionLine() {
  return "fathomly, version " + std::string(utils::Version()) +
         " (revision: " + std::string(utils::Revision()) +
         ", compiler: " + std::string(utils::Compiler()) + ")";
}

// The table is built anew on each call, and only the default of config.file depends on the
// argument. A new flag needs a member in CommandLine and one entry here; parsing, reading back and
// defaults then all follow from that entry.
flags::FlagDeclarations<CommandLine> CommandLineFlags(const std::string& default_config_file) {
  using std::chrono::seconds;
  // Each entry ties a member to its flag's name, help and default. MarkGivenIn names a second
  // member that records whether the flag was typed, since a typed value may equal the default and
  // could not be told from it otherwise. The order of the entries is the order of the help screen.
  return {
      flags::FlagDeclaration(
          &CommandLine::config_file,
          {.name = "config.file", .short_name = 'c', .help = "fathomly configuration file path."},
          default_config_file)
          .MarkGivenIn(&CommandLine::config_file_given),
      flags::FlagDeclaration(&CommandLine::rate_limit_interval,
                             {.name = "rate_limit_interval", .help = "rate limit interval"},
                             seconds{1}),
      flags::FlagDeclaration(&CommandLine::rate_limit_size,
                             {.name = "rate_limit_size", .help = "rate limit size"}, 100),
      flags::FlagDeclaration(&CommandLine::use_ratelimit,
                             {.name = "use_ratelimit", .help = "use rate limit"}, false),
      flags::FlagDeclaration(&CommandLine::web_config_file,
                             {.name = "web.config.file",
                              .help = "Path to a web configuration file that enables TLS and/or "
                                      "basic authentication."},
                             ""),
      flags::FlagDeclaration(
          &CommandLine::max_requests,
          {.name = "web.max-requests",
           .help = "Maximum number of parallel scrape requests. Use 0 to disable."},
          kDefaultMaxRequests),
      flags::FlagDeclaration(&CommandLine::timeout_offset,
                             {.name = "web.timeout-offset",
                              .help = "Offset to subtract from the timeout a scraper sends in "
                                      "X-Prometheus-Scrape-Timeout-Seconds."},
                             std::chrono::milliseconds{500}),
      flags::FlagDeclaration(
          &CommandLine::listen_addresses,
          {.name = "web.listen-address",
           .help = "Addresses on which to expose metrics and web interface. Repeatable for "
                   "multiple addresses. Examples: `:9876` or `[::1]:9876`. Replaces address and "
                   "port of the configuration file."},
          std::vector<std::string>{BuiltInListenAddress()})
          .MarkGivenIn(&CommandLine::listen_addresses_given),
      flags::FlagDeclaration(&CommandLine::telemetry_path,
                             {.name = "web.telemetry-path",
                              .help = "Path under which to expose metrics. Replaces metricsPath "
                                      "of the configuration file."},
                             BuiltInMetricsPath())
          .MarkGivenIn(&CommandLine::telemetry_path_given),
      flags::FlagDeclaration(&CommandLine::log_level,
                             {.name = "log.level",
                              .help = "Only log messages with the given severity or above. One "
                                      "of: [debug, info, warn, error]",
                              .choices = {"debug", "info", "warn", "error"}},
                             std::string("info"))
          .MarkGivenIn(&CommandLine::log_level_given),
      flags::FlagDeclaration(&CommandLine::log_format,
                             {.name = "log.format",
                              .help = "Output format of log messages. One of: [logfmt, json]",
                              .choices = {"logfmt", "json"}},
                             std::string("logfmt"))
          .MarkGivenIn(&CommandLine::log_format_given),
  };
}

flags::Parser NewFlagParser(const std::string& program_path,
                            const std::string& default_config_file) {
  flags::Parser parser(FileName(program_path));
  flags::AddDeclaredFlags(parser, CommandLineFlags(default_config_file));
  // Added after the declared flags, so version comes last. It is not in the table because it fills
  // no member of the record.
  parser.AddVersionFlag(VersionLine());
  parser.SetManual(ExporterManual());
  return parser;
}

flags::Outcome ParseArguments(const std::string& program_path, const std::vector<std::string>& args,
                              int help_width, const Environment& environment) {
  // The default path is worked out from the environment handed in, so a caller can parse against
  // settings other than those of this process.
  return NewFlagParser(program_path, DefaultConfigPath(environment)).Parse(args, help_width);
}

flags::Outcome ParseArguments(const std::string& program_path, const std::vector<std::string>& args,
                              int help_width) {
  return ParseArguments(program_path, args, help_width, ProcessEnvironment());
}

// The values must come from a parser that holds the flags of this same table, as NewFlagParser's
// does.
CommandLine ToCommandLine(const flags::Values& values) {
  // Only where each value goes matters here, not the defaults: values holds
  // every flag's value already.
  return flags::ReadRecord(CommandLineFlags(""), values);
}

CommandLine DefaultCommandLine() { return flags::DefaultRecord(CommandLineFlags("")); }

ParsedCommandLine ParseCommandLine(int argc, char** argv, const Environment& environment) {
  // argc may be 0, in which case argv[0] names no program and a fixed name stands in.
  const std::string program = argc > 0 ? argv[0] : "fathomly";
  const int help_width = flags::HelpWidth(environment(kColumnsVariable));
  // The same environment gives both the help width and the default configuration path.
  flags::Outcome outcome = ParseArguments(program, Arguments(argc, argv), help_width, environment);
  // The record must be read before the outcome is moved into the result on the next step. It is
  // read whatever the outcome says, including for help or a malformed command line.
  CommandLine values = ToCommandLine(outcome.values);
  return ParsedCommandLine{.outcome = std::move(outcome), .values = std::move(values)};
}

}  // namespace fathomly::config
