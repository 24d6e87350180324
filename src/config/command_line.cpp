#include "config/command_line.h"

#include <string>

#include "config/config_file.h"
#include "config/manual.h"
#include "flags/help.h"
#include "utils/build_info.h"

namespace fathomly::config {
namespace {

constexpr const char* kConfigFile = "config.file";
constexpr const char* kUseRateLimit = "use_ratelimit";
constexpr const char* kRateLimitInterval = "rate_limit_interval";
constexpr const char* kRateLimitSize = "rate_limit_size";
constexpr const char* kWebConfigFile = "web.config.file";
constexpr const char* kWebMaxRequests = "web.max-requests";

std::string FileName(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::vector<std::string> Arguments(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return args;
}

}  // namespace

std::string VersionLine() {
  return "fathomly, version " + std::string(utils::Version()) +
         " (revision: " + std::string(utils::Revision()) +
         ", compiler: " + std::string(utils::Compiler()) + ")";
}

flags::Parser NewFlagParser(const std::string& program_path,
                            const std::string& default_config_file) {
  flags::Parser parser(FileName(program_path));
  parser.AddFlag({.name = kConfigFile,
                  .short_name = 'c',
                  .kind = flags::FlagKind::Text,
                  .default_text = default_config_file,
                  .help = "fathomly configuration file path.",
                  .hidden = false});
  parser.AddFlag({.name = kRateLimitInterval,
                  .short_name = '\0',
                  .kind = flags::FlagKind::Duration,
                  .default_text = "1s",
                  .help = "rate limit interval",
                  .hidden = false});
  parser.AddFlag({.name = kRateLimitSize,
                  .short_name = '\0',
                  .kind = flags::FlagKind::Integer,
                  .default_text = "100",
                  .help = "rate limit size",
                  .hidden = false});
  parser.AddFlag({.name = kUseRateLimit,
                  .short_name = '\0',
                  .kind = flags::FlagKind::Bool,
                  .default_text = "false",
                  .help = "use rate limit",
                  .hidden = false});
  parser.AddFlag({.name = kWebConfigFile,
                  .short_name = '\0',
                  .kind = flags::FlagKind::Text,
                  .default_text = "",
                  .help = "Path to a web configuration file that enables TLS and/or basic "
                          "authentication.",
                  .hidden = false});
  parser.AddFlag({.name = kWebMaxRequests,
                  .short_name = '\0',
                  .kind = flags::FlagKind::Integer,
                  .default_text = std::to_string(kDefaultMaxRequests),
                  .help = "Maximum number of parallel scrape requests. Use 0 to disable.",
                  .hidden = false});
  parser.AddVersionFlag(VersionLine());
  parser.SetManual(ExporterManual());
  return parser;
}

flags::Outcome ParseArguments(const std::string& program_path, const std::vector<std::string>& args,
                              int help_width, const Environment& environment) {
  return NewFlagParser(program_path, DefaultConfigPath(environment)).Parse(args, help_width);
}

flags::Outcome ParseArguments(const std::string& program_path, const std::vector<std::string>& args,
                              int help_width) {
  return ParseArguments(program_path, args, help_width, ProcessEnvironment());
}

CommandLine ToCommandLine(const flags::Values& values) {
  return CommandLine{.config_file = values.Text(kConfigFile),
                     .config_file_given = values.Given(kConfigFile),
                     .use_ratelimit = values.Bool(kUseRateLimit),
                     .rate_limit_interval = values.Duration(kRateLimitInterval),
                     .rate_limit_size = values.Integer(kRateLimitSize),
                     .web_config_file = values.Text(kWebConfigFile),
                     .max_requests = values.Integer(kWebMaxRequests)};
}

ParsedCommandLine ParseCommandLine(int argc, char** argv, const Environment& environment) {
  const std::string program = argc > 0 ? argv[0] : "fathomly";
  const int help_width = flags::HelpWidth(environment(kColumnsVariable));
  flags::Outcome outcome = ParseArguments(program, Arguments(argc, argv), help_width, environment);
  CommandLine values = ToCommandLine(outcome.values);
  return ParsedCommandLine{.outcome = std::move(outcome), .values = std::move(values)};
}

}  // namespace fathomly::config
