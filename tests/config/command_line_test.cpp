// The program's command line: values, complaints and exit statuses, help and
// the hidden flags, and arguments files.

#include "config/command_line.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "config/config.h"
#include "config/config_file.h"
#include "support/process.h"
#include "utils/build_info.h"
#include "utils/duration.h"

namespace fathomly::config {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::seconds;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// The parser takes its name from the last component of this path, which is why the expected
// complaints start with "fathomly:" and the usage line names "fathomly". Renaming the file here
// breaks those texts.
constexpr const char* kProgram = "/opt/bin/fathomly";

// The program's path goes in separately, so args holds only the words after it. The returned
// Outcome carries the texts for both output streams, the exit flag and status, and the raw values,
// so a test can check a complaint or a help page without capturing a stream or ending the process.
// Settings are read by handing outcome.values to ToCommandLine.
flags::Outcome Parse(const std::vector<std::string>& args) {
  return ParseArguments(kProgram, args, 80);
}

// Labels a failed case with its words. The brackets keep word borders visible: {"-c", "a b"}
// becomes "[-c][a b]", an empty word shows as "[]", and no words at all give an empty label.
std::string Joined(const std::vector<std::string>& args) {
  std::string text;
  for (const auto& arg : args) text += "[" + arg + "]";
  return text;
}

// One command line and the settings expected from it. The interval is in nanoseconds so that
// hours, seconds and milliseconds in the table convert to it implicitly and without loss.
struct ValueCase {
  std::vector<std::string> args;
  bool use_ratelimit;
  std::chrono::nanoseconds interval;
  std::int64_t size;
};

// Each row states all three rate limit settings, so a flag that disturbs a neighbour's default
// (off, one second, 100) fails as well as one that is misread.
TEST(CommandLine, ReadsValues) {
  // Durations add up their parts: 1w is 7 * 24 = 168 hours and 1d12h is 24 + 12 = 36. Sizes are
  // read as decimal numbers and then cut toward zero, so 2.9 gives 2 and -2.9 gives -2, while
  // +.5e1 is 0.5 * 10 = 5. A negative size needs the "=" form, because a following word that
  // starts with a dash is not taken as a value. A closing "--" with nothing after it is accepted.
  const ValueCase cases[] = {
      {{}, false, seconds{1}, 100},
      {{"--use_ratelimit"}, true, seconds{1}, 100},
      {{"--no-use_ratelimit"}, false, seconds{1}, 100},
      {{"--rate_limit_interval=2d"}, false, hours{48}, 100},
      {{"--rate_limit_interval=1w"}, false, hours{168}, 100},
      {{"--rate_limit_interval", "500ms"}, false, milliseconds{500}, 100},
      {{"--rate_limit_interval=1d12h"}, false, hours{36}, 100},
      {{"--rate_limit_size=1e3"}, false, seconds{1}, 1000},
      {{"--rate_limit_size=2.9"}, false, seconds{1}, 2},
      {{"--rate_limit_size=-2.9"}, false, seconds{1}, -2},
      {{"--rate_limit_size=-5"}, false, seconds{1}, -5},
      {{"--rate_limit_size", "7"}, false, seconds{1}, 7},
      {{"--rate_limit_size=+.5e1"}, false, seconds{1}, 5},
      {{"--use_ratelimit", "--rate_limit_size=5", "--rate_limit_interval=1m", "--"},
       true,
       seconds{60},
       5},
  };
  for (const auto& c : cases) {
    const flags::Outcome outcome = Parse(c.args);
    // ASSERT rather than EXPECT: after a complaint the values are not worth converting, so the
    // test stops here and shows the complaint with the words that caused it.
    ASSERT_FALSE(outcome.exit) << Joined(c.args) << ": " << outcome.standard_error;
    const CommandLine got = ToCommandLine(outcome.values);
    EXPECT_EQ(got.use_ratelimit, c.use_ratelimit) << Joined(c.args);
    EXPECT_EQ(got.rate_limit_interval, c.interval) << Joined(c.args);
    EXPECT_EQ(got.rate_limit_size, c.size) << Joined(c.args);
    // The path has a default, so its content alone cannot tell whether the user chose it. This
    // mark does, and it must stay false when neither spelling of the flag was typed.
    EXPECT_FALSE(got.config_file_given) << Joined(c.args);
    // The default path depends on the environment, so it is computed here from the running
    // process's own environment instead of being spelt out. The test then holds for whichever user
    // runs it.
    EXPECT_EQ(got.config_file, DefaultConfigPath(ProcessEnvironment())) << Joined(c.args);
  }
}

// The short and the long name set the same field and the same mark. A value may be the next word,
// follow "=" after the long name, or be joined directly to the short letter.
TEST(CommandLine, ConfigFileInEveryForm) {
  const std::vector<std::string> forms[] = {
      {"-c", "/etc/x.yaml"},
      {"-c/etc/x.yaml"},
      {"--config.file", "/etc/x.yaml"},
      {"--config.file=/etc/x.yaml"},
  };
  for (const auto& args : forms) {
    const flags::Outcome outcome = Parse(args);
    ASSERT_FALSE(outcome.exit) << Joined(args) << ": " << outcome.standard_error;
    const CommandLine got = ToCommandLine(outcome.values);
    EXPECT_EQ(got.config_file, "/etc/x.yaml") << Joined(args);
    EXPECT_TRUE(got.config_file_given) << Joined(args);
  }
  // Text is taken unchanged: the empty text, and "=" after the first one.
  EXPECT_EQ(ToCommandLine(Parse({"--config.file="}).values).config_file, "");
  EXPECT_EQ(ToCommandLine(Parse({"--config.file=a=b"}).values).config_file, "a=b");
}

// Unlike the main configuration file, this one has no default path, so an empty text is what a
// command line without the flag yields.
TEST(CommandLine, WebConfigFileIsEmptyUnlessGiven) {
  EXPECT_EQ(ToCommandLine(Parse({}).values).web_config_file, "");
  const std::vector<std::string> forms[] = {
      {"--web.config.file", "/etc/web.yml"},
      {"--web.config.file=/etc/web.yml"},
  };
  for (const auto& args : forms) {
    const flags::Outcome outcome = Parse(args);
    ASSERT_FALSE(outcome.exit) << Joined(args) << ": " << outcome.standard_error;
    EXPECT_EQ(ToCommandLine(outcome.values).web_config_file, "/etc/web.yml") << Joined(args);
  }
  // Nothing follows the flag, so there is no word to take as its value. The complaint quotes the
  // flag as it was typed, dashes included.
  EXPECT_THAT(Parse({"--web.config.file"}).standard_error,
              HasSubstr("expected argument for flag '--web.config.file'"));
}

// The count is read with the same number notation as rate_limit_size, so 1e3 means 1000. Zero and
// negative numbers pass through unchanged: the parser does not fold -1 into 0, and code that uses
// the value has to treat both as unbounded.
TEST(CommandLine, MaxRequestsIsFortyUnlessGiven) {
  EXPECT_EQ(ToCommandLine(Parse({}).values).max_requests, 40);
  const std::pair<std::vector<std::string>, std::int64_t> cases[] = {
      {{"--web.max-requests=2"}, 2},
      {{"--web.max-requests", "7"}, 7},  // the value as the next word
      {{"--web.max-requests=0"}, 0},     // no bound
      {{"--web.max-requests=-1"}, -1},   // no bound either, as in Go exporters
      {{"--web.max-requests=1e3"}, 1000},
  };
  for (const auto& [args, want] : cases) {
    const flags::Outcome outcome = Parse(args);
    ASSERT_FALSE(outcome.exit) << Joined(args) << ": " << outcome.standard_error;
    EXPECT_EQ(ToCommandLine(outcome.values).max_requests, want) << Joined(args);
  }
  // The whole text is compared, from the program's name to the closing newline. A value that fails
  // to convert is quoted in the complaint, but the flag it belonged to is not named.
  EXPECT_EQ(Parse({"--web.max-requests=many"}).standard_error,
            "fathomly: error: invalid integer value \"many\": not a decimal number, try --help\n");
  EXPECT_EQ(Parse({"--web.max-requests"}).standard_error,
            "fathomly: error: expected argument for flag '--web.max-requests', try --help\n");
  // The manual page lists it with its default and help.
  EXPECT_THAT(Parse({"--help-man"}).standard_output,
              HasSubstr("\\fB\\-\\-web.max\\-requests=40\\fR\n"
                        "Maximum number of parallel scrape requests. Use 0 to disable.\n"));
}

// The message is only the middle of the expected text. The loops put "fathomly: error: " before it
// and ", try --help" with a newline after it, so a row must leave both out.
struct ComplaintCase {
  std::vector<std::string> args;
  std::string message;
};

// The flags Go exporters' users type by habit: each records whether it was
// typed, since only a typed one replaces the configuration file's setting.
TEST(CommandLine, GoExporterFlagsAreReadAndMarkedGiven) {
  const CommandLine none = ToCommandLine(Parse({}).values);
  EXPECT_EQ(none.listen_addresses, std::vector<std::string>{"0.0.0.0:9876"});
  EXPECT_EQ(none.telemetry_path, "/metrics");
  EXPECT_EQ(none.log_level, "info");
  EXPECT_EQ(none.log_format, "logfmt");
  // The four marks are joined with "or", so the check passes only when none of them is set. A
  // default must not look typed, or it would override the configuration file.
  EXPECT_FALSE(none.listen_addresses_given || none.telemetry_path_given || none.log_level_given ||
               none.log_format_given);

  // The values mix the "=" form and the next-word form, and the repeated address uses one of each,
  // so both routes have to append to the same list.
  const CommandLine typed = ToCommandLine(
      Parse({"--web.listen-address=127.0.0.1:9100", "--web.listen-address", "[::1]:9100",
             "--web.telemetry-path=/stats", "--log.level", "debug", "--log.format=json"})
          .values);
  // Repeated, the addresses add up in their order, and the default is gone.
  EXPECT_EQ(typed.listen_addresses, (std::vector<std::string>{"127.0.0.1:9100", "[::1]:9100"}));
  EXPECT_TRUE(typed.listen_addresses_given);
  EXPECT_EQ(typed.telemetry_path, "/stats");
  EXPECT_TRUE(typed.telemetry_path_given);
  EXPECT_EQ(typed.log_level, "debug");
  EXPECT_TRUE(typed.log_level_given);
  EXPECT_EQ(typed.log_format, "json");
  EXPECT_TRUE(typed.log_format_given);

  // Each of the four accepted levels must come back exactly as typed, with no mapping to another
  // spelling.
  for (const char* level : {"debug", "info", "warn", "error"}) {
    const flags::Outcome outcome = Parse({std::string("--log.level=") + level});
    ASSERT_FALSE(outcome.exit) << level << ": " << outcome.standard_error;
    EXPECT_EQ(ToCommandLine(outcome.values).log_level, level);
  }
  // A choice must match one of the listed words in full: "warning" is refused although "warn" is
  // accepted. The complaint lists the choices in their declared order. A repeated flag is named
  // without its dashes, a flag that lacks its value with them. Only the listen address may be
  // given more than once.
  const ComplaintCase complaints[] = {
      {{"--log.level=verbose"}, "enum value must be one of debug,info,warn,error, got 'verbose'"},
      {{"--log.level=warning"}, "enum value must be one of debug,info,warn,error, got 'warning'"},
      {{"--log.format=text"}, "enum value must be one of logfmt,json, got 'text'"},
      {{"--log.level=info", "--log.level=warn"}, "flag 'log.level' cannot be repeated"},
      {{"--web.telemetry-path=/a", "--web.telemetry-path=/b"},
       "flag 'web.telemetry-path' cannot be repeated"},
      {{"--web.listen-address"}, "expected argument for flag '--web.listen-address'"},
  };
  for (const auto& c : complaints) {
    const flags::Outcome outcome = Parse(c.args);
    EXPECT_TRUE(outcome.exit) << Joined(c.args);
    EXPECT_EQ(outcome.exit_status, 1) << Joined(c.args);
    EXPECT_EQ(outcome.standard_error, "fathomly: error: " + c.message + ", try --help\n")
        << Joined(c.args);
  }
}

// In the manual page hyphens are written as "\-", and each C++ literal doubles that backslash. The
// default follows "=": the path is quoted, while the choices and the address stand bare. The "
// ..." after the address marks a flag that may be repeated.
TEST(CommandLine, GoExporterFlagsInTheManualPageAndCompletion) {
  const std::string manual = Parse({"--help-man"}).standard_output;
  EXPECT_THAT(manual, HasSubstr("\\fB\\-\\-web.listen\\-address=0.0.0.0:9876 ...\\fR\n"));
  EXPECT_THAT(manual, HasSubstr("\\fB\\-\\-web.telemetry\\-path=\"/metrics\"\\fR\n"));
  EXPECT_THAT(manual, HasSubstr("\\fB\\-\\-log.level=info\\fR\n"));
  EXPECT_THAT(manual, HasSubstr("\\fB\\-\\-log.format=logfmt\\fR\n"));

  // With --completion-bash first, the other words are the line typed so far and the last one is
  // the word to complete. Candidates that start with it are printed one to a line. An empty last
  // word therefore asks for every candidate, and a free-text value such as the telemetry path has
  // none to offer.
  const std::pair<std::vector<std::string>, std::string> completions[] = {
      {{"--completion-bash", "--log"}, "--log.level\n--log.format\n"},
      // A flag of choices completes its value with them.
      {{"--completion-bash", "--log.level", ""}, "debug\ninfo\nwarn\nerror\n"},
      {{"--completion-bash", "--log.format", "j"}, "json\n"},
      {{"--completion-bash", "--web.telemetry-path", ""}, ""},
      // A listen address may be given again; a telemetry path may not.
      {{"--completion-bash", "--web.listen-address=:1", "--web.telemetry-path=/m", "--web.l"},
       "--web.listen-address\n"},
  };
  for (const auto& [args, want] : completions) {
    const flags::Outcome outcome = Parse(args);
    EXPECT_EQ(outcome.standard_output, want) << Joined(args);
  }
}

TEST(CommandLine, BuiltInConfigurationHoldsTheFlagsDefaults) {
  // Not parsed from a command line, yet the same values as one without flags.
  const CommandLine parsed = ToCommandLine(Parse({}).values);
  // Both ways to the built-in settings are checked: the function itself and the copy kept inside
  // the default configuration. If the two were filled in separately and drifted apart, one pass of
  // the loop would fail.
  for (const CommandLine& defaults : {DefaultCommandLine(), DefaultConfig().command_line}) {
    // The one field that differs from a parsed command line. Parsing fills in the default path for
    // the environment, while the built-in record leaves it empty, so it is compared with "" and
    // not with parsed.
    EXPECT_EQ(defaults.config_file, "");
    EXPECT_FALSE(defaults.config_file_given);
    EXPECT_EQ(defaults.use_ratelimit, parsed.use_ratelimit);
    // A literal and a comparison go together here: the literal pins the value, and the comparison
    // pins that the parser uses the same one. The comparison alone would still pass if both
    // changed.
    EXPECT_EQ(defaults.rate_limit_interval, seconds{1});
    EXPECT_EQ(defaults.rate_limit_interval, parsed.rate_limit_interval);
    EXPECT_EQ(defaults.rate_limit_size, 100);
    EXPECT_EQ(defaults.rate_limit_size, parsed.rate_limit_size);
    EXPECT_EQ(defaults.web_config_file, parsed.web_config_file);
    EXPECT_EQ(defaults.max_requests, 40);
    EXPECT_EQ(defaults.max_requests, parsed.max_requests);
    EXPECT_EQ(defaults.timeout_offset, milliseconds{500});
    EXPECT_EQ(defaults.timeout_offset, parsed.timeout_offset);
    EXPECT_EQ(defaults.listen_addresses, parsed.listen_addresses);
    EXPECT_EQ(defaults.telemetry_path, parsed.telemetry_path);
    EXPECT_EQ(defaults.log_level, parsed.log_level);
    EXPECT_EQ(defaults.log_format, parsed.log_format);
  }
}

// The offset takes the same duration notation as the rate limit interval. 0s is a valid value and
// must stay 0 rather than fall back to the default of 500ms.
TEST(CommandLine, TimeoutOffsetIsHalfASecondUnlessGiven) {
  const std::pair<std::vector<std::string>, milliseconds> cases[] = {
      {{}, milliseconds{500}},
      {{"--web.timeout-offset=1s"}, milliseconds{1000}},
      {{"--web.timeout-offset", "250ms"}, milliseconds{250}},
      {{"--web.timeout-offset=0s"}, milliseconds{0}},
  };
  for (const auto& [args, want] : cases) {
    const flags::Outcome outcome = Parse(args);
    ASSERT_FALSE(outcome.exit) << Joined(args) << ": " << outcome.standard_error;
    EXPECT_EQ(ToCommandLine(outcome.values).timeout_offset, want) << Joined(args);
  }
  EXPECT_EQ(Parse({"--web.timeout-offset=soon"}).standard_error,
            "fathomly: error: time: invalid duration \"soon\", try --help\n");
  EXPECT_THAT(Parse({"--help-man"}).standard_output,
              HasSubstr("\\fB\\-\\-web.timeout\\-offset=500ms\\fR\n"
                        "Offset to subtract from the timeout a scraper sends in "
                        "X\\-Prometheus\\-Scrape\\-Timeout\\-Seconds.\n"));
}

// Every row must end with status 1, the exact complaint on standard error and nothing on standard
// output. When a command line holds several mistakes, the row also fixes which of them is
// reported.
TEST(CommandLine, ComplainsAboutMalformedCommandLines) {
  // Limits behind some rows: 9999999h is about 3.6e19 nanoseconds and 1e19 is above 2^63 - 1,
  // about 9.22e18, so neither fits 64 bits, while 1e400 exceeds even a double. A word that starts
  // with a dash, "-" included, is not taken as the value of the flag before it. The "--no-" form
  // exists for switches only, and a switch takes no "=" value. Of "-xyz" only the first letter is
  // reported. After "--" each word counts as an argument, and none is accepted.
  const ComplaintCase cases[] = {
      {{"--rate_limit_interval=5"}, R"(time: missing unit in duration "5")"},
      {{"--rate_limit_interval=3x"}, R"(time: unknown unit "x" in duration "3x")"},
      {{"--rate_limit_interval="}, R"(time: invalid duration "")"},
      {{"--rate_limit_interval=9999999h"}, R"(time: invalid duration "9999999h")"},
      {{"--rate_limit_size", "-5"}, "expected argument for flag '--rate_limit_size'"},
      {{"--rate_limit_size"}, "expected argument for flag '--rate_limit_size'"},
      {{"-c"}, "expected argument for flag '-c'"},
      {{"-c", "--use_ratelimit"}, "expected argument for flag '-c'"},
      {{"--config.file", "-"}, "expected argument for flag '--config.file'"},
      {{"--use_ratelimit=true"}, "unexpected true"},
      {{"--no-config.file"}, "unknown long flag '--no-config.file'"},
      {{"--no-rate_limit_size=3"}, "unknown long flag '--no-rate_limit_size'"},
      {{"--bogus=1"}, "unknown long flag '--bogus'"},
      {{"--Use_ratelimit"}, "unknown long flag '--Use_ratelimit'"},
      {{"-x"}, "unknown short flag '-x'"},
      {{"-xyz"}, "unknown short flag '-x'"},
      {{"-"}, "unexpected -"},
      {{"extra"}, "unexpected extra"},
      {{"--", "extra"}, "unexpected extra"},
      {{"--", "--use_ratelimit"}, "unexpected --use_ratelimit"},
      {{"--rate_limit_size=10", "--rate_limit_size=20"},
       "flag 'rate_limit_size' cannot be repeated"},
      {{"--use_ratelimit", "--no-use_ratelimit"}, "flag 'use_ratelimit' cannot be repeated"},
      {{"-c", "a", "--config.file=b"}, "flag 'config.file' cannot be repeated"},
      {{"--rate_limit_size=abc"}, R"(invalid integer value "abc": not a decimal number)"},
      {{"--rate_limit_size=0x10"}, R"(invalid integer value "0x10": not a decimal number)"},
      {{"--rate_limit_size=inf"}, R"(invalid integer value "inf": not a decimal number)"},
      {{"--rate_limit_size=1e400"},
       R"(invalid integer value "1e400": out of the range of a 64-bit floating-point number)"},
      {{"--rate_limit_size=1e19"},
       R"(invalid integer value "1e19": out of the range of a 64-bit integer)"},
      // Reading stops at the first syntax error; it is reported before a
      // value that failed to convert, and before help.
      {{"--rate_limit_size=x", "extra"}, "unexpected extra"},
      {{"--use_ratelimit", "extra", "--rate_limit_size=x"}, "unexpected extra"},
      {{"--help", "--bogus"}, "unknown long flag '--bogus'"},
      {{"--bogus", "--help"}, "unknown long flag '--bogus'"},
      {{"--help=1"}, "unexpected 1"},
      // The first bad value in word order is the one reported.
      {{"--rate_limit_interval=1", "--rate_limit_size=x"}, R"(time: missing unit in duration "1")"},
      {{"@"}, "expected @ file to expand arguments from"},
      {{"@/nonexistent/args"},
       R"(failed to open arguments file "/nonexistent/args": open /nonexistent/args: no such file or directory)"},
  };
  for (const auto& c : cases) {
    const flags::Outcome outcome = Parse(c.args);
    EXPECT_TRUE(outcome.exit) << Joined(c.args);
    EXPECT_EQ(outcome.exit_status, 1) << Joined(c.args);
    EXPECT_EQ(outcome.standard_error, "fathomly: error: " + c.message + ", try --help\n")
        << Joined(c.args);
    // A complaint goes to standard error alone, so a script that reads the program's output gets
    // no stray text.
    EXPECT_EQ(outcome.standard_output, "") << Joined(c.args);
  }
}

// Help wins over a value that does not convert and over its own repetition, whichever comes first.
// It does not win over a syntax error such as an unknown flag, which the malformed command lines
// cover.
TEST(CommandLine, HelpEndsWithStatusZeroEvenAfterABadValue) {
  const std::vector<std::string> requests[] = {
      {"--help"},
      {"--help", "--rate_limit_size=abc"},
      {"--rate_limit_interval=5", "--help"},
      {"--help", "--help"},
  };
  for (const auto& args : requests) {
    const flags::Outcome outcome = Parse(args);
    EXPECT_TRUE(outcome.exit) << Joined(args);
    EXPECT_EQ(outcome.exit_status, 0) << Joined(args);
    // rfind with position 0 can match only at the very start, so a result of 0 means "starts with"
    // and any other text gives npos. The usage text goes to standard error even though the status
    // is 0.
    EXPECT_EQ(outcome.standard_error.rfind("usage: fathomly [<flags>]\n\n\nFlags:\n", 0), 0u)
        << Joined(args) << ": " << outcome.standard_error;
  }
  // The negated form is accepted and leaves help off, so the program goes on.
  EXPECT_FALSE(Parse({"--no-help"}).exit);
}

TEST(CommandLine, HiddenFlagsPrintToStandardOutputAndEndWithZero) {
  // The ordinary help is printed to standard error. It serves below as the expected beginning of
  // the long help, which goes to standard output instead.
  const std::string help = Parse({"--help"}).standard_error;
  // Only the beginning of the output is given, since the manual page and the completion scripts
  // are too long to repeat in full.
  struct HiddenCase {
    std::vector<std::string> args;
    std::string starts_with;
  };
  // A request for the manual page is answered even with an unknown flag after it, whereas --help
  // gives way to one. Completion answers unfinished lines too: "--rate" lists the two flags that
  // start with it, in their declared order.
  const HiddenCase cases[] = {
      {{"--help-long"}, help},
      {{"--help-man"}, ".TH \"FATHOMLY\" 1"},
      {{"--help-man", "--bogus"}, ".TH \"FATHOMLY\" 1"},
      {{"--help-man", "--version"}, ".TH \"FATHOMLY\" 1"},
      {{"--completion-script-bash"}, "_fathomly_complete() {"},
      {{"--completion-script-zsh"}, "#compdef fathomly\n"},
      {{"--completion-bash", "--rate"}, "--rate_limit_interval\n--rate_limit_size\n"},
      {{"--completion-bash", "--rate_limit_size", "--x"}, ""},
      {{"--completion-bash", "--web"},
       "--web.config.file\n--web.max-requests\n--web.timeout-offset\n--web.listen-address\n"
       "--web.telemetry-path\n"},
  };
  for (const auto& c : cases) {
    const flags::Outcome outcome = Parse(c.args);
    EXPECT_TRUE(outcome.exit) << Joined(c.args);
    EXPECT_EQ(outcome.exit_status, 0) << Joined(c.args);
    // Cutting the output to the length of the expected text compares just the beginning. An empty
    // expected text therefore matches any output.
    EXPECT_EQ(outcome.standard_output.substr(0, c.starts_with.size()), c.starts_with)
        << Joined(c.args);
    EXPECT_EQ(outcome.standard_error, "") << Joined(c.args);
  }
}

TEST(CommandLine, VersionPrintsOneLineAndEndsWithZero) {
  const std::string line = VersionLine();
  // MatchesRegex has to match the whole text, so the line holds nothing beyond this pattern, not
  // even a newline. The revision is 4 to 40 lower-case hex digits or the word "unknown".
  EXPECT_THAT(line, MatchesRegex("fathomly, version [0-9]+\\.[0-9]+\\.[0-9]+ "
                                 "\\(revision: ([0-9a-f]{4,40}|unknown), "
                                 "compiler: (g|clang)\\+\\+ [0-9]+\\.[0-9]+\\.[0-9]+\\)"));
  // The pattern checks only the shape. These three tie the line to the values of this very build,
  // so a fixed but well-formed version would fail.
  EXPECT_THAT(line, HasSubstr(std::string(utils::Version())));
  EXPECT_THAT(line, HasSubstr(std::string(utils::Revision())));
  EXPECT_THAT(line, HasSubstr(std::string(utils::Compiler())));

  // The request may stand anywhere among valid words. An arguments file without lines, such as
  // /dev/null, adds no words and does not get in the way.
  const std::vector<std::string> requests[] = {
      {"--version"},
      {"--use_ratelimit", "--version"},
      {"@/dev/null", "--version"},
      // Like help, a value that does not convert or a repetition does not stop it.
      {"--version", "--rate_limit_size=abc"},
      {"--version", "--version"},
  };
  for (const auto& args : requests) {
    const flags::Outcome outcome = Parse(args);
    EXPECT_TRUE(outcome.exit) << Joined(args);
    EXPECT_EQ(outcome.exit_status, 0) << Joined(args);
    // The line is compared in full with one newline added, so a second --version must not print it
    // twice.
    EXPECT_EQ(outcome.standard_output, line + "\n") << Joined(args);
    EXPECT_EQ(outcome.standard_error, "") << Joined(args);
  }
}

// Precedence runs from syntax errors through help to the version. --version is a switch, so
// "=true" is itself a syntax error and not a way to turn it on.
TEST(CommandLine, VersionGivesWayToHelpAndToComplaints) {
  struct PrecedenceCase {
    std::vector<std::string> args;
    int exit_status;
    std::string standard_error_starts_with;
  };
  const PrecedenceCase cases[] = {
      {{"--version", "--help"}, 0, "usage: fathomly [<flags>]\n"},
      {{"--version", "--bogus"}, 1, "fathomly: error: unknown long flag '--bogus', try --help\n"},
      {{"--version=true"}, 1, "fathomly: error: unexpected true, try --help\n"},
  };
  for (const auto& c : cases) {
    const flags::Outcome outcome = Parse(c.args);
    EXPECT_TRUE(outcome.exit) << Joined(c.args);
    EXPECT_EQ(outcome.exit_status, c.exit_status) << Joined(c.args);
    // Empty in each row, help included, because usage and complaints go to standard error. This is
    // what shows that the version line was held back.
    EXPECT_EQ(outcome.standard_output, "") << Joined(c.args);
    EXPECT_EQ(outcome.standard_error.rfind(c.standard_error_starts_with, 0), 0u)
        << Joined(c.args) << ": " << outcome.standard_error;
  }
  // Switched off it prints nothing and the program goes on.
  const flags::Outcome off = Parse({"--no-version"});
  EXPECT_FALSE(off.exit) << off.standard_error;
  EXPECT_EQ(off.standard_output, "");
}

TEST(CommandLine, ArgumentsFilesStandForTheirWords) {
  const testing::TempDir dir;
  // The line that starts with "#" and those that are empty or hold only blanks are skipped. Taken
  // as words they would be stray arguments and end the parse with a complaint. What remains is the
  // switch and a size of 5.
  const std::string flags_file =
      dir.Write("flags", "--use_ratelimit\n# --rate_limit_size=1\n\n   \t\n--rate_limit_size=5\n")
          .string();
  // The carriage return before each line feed has to be dropped. Kept, it would turn the switch
  // into an unknown flag and "6" into something that is not a decimal number.
  const std::string crlf_file =
      dir.Write("crlf", "--use_ratelimit\r\n--rate_limit_size=6\r\n").string();
  const std::string path_file = dir.Write("path", "/etc/from-file.yaml\n").string();
  const std::string empty_file = dir.Write("empty", "").string();

  struct FileCase {
    std::vector<std::string> args;
    bool use_ratelimit;
    std::int64_t size;
  };
  // A file's words take the place of its "@" word, so files can follow each other and mix with
  // words typed directly. The empty file adds none.
  const FileCase cases[] = {
      {{"@" + flags_file}, true, 5},
      {{"@" + crlf_file}, true, 6},
      {{"@" + empty_file, "@" + flags_file}, true, 5},
      {{"--rate_limit_interval=2s", "@" + flags_file}, true, 5},
  };
  for (const auto& c : cases) {
    const flags::Outcome outcome = Parse(c.args);
    ASSERT_FALSE(outcome.exit) << Joined(c.args) << ": " << outcome.standard_error;
    const CommandLine got = ToCommandLine(outcome.values);
    EXPECT_EQ(got.use_ratelimit, c.use_ratelimit) << Joined(c.args);
    EXPECT_EQ(got.rate_limit_size, c.size) << Joined(c.args);
  }
  // A value word may come from a file too.
  const flags::Outcome value = Parse({"-c", "@" + path_file});
  ASSERT_FALSE(value.exit) << value.standard_error;
  EXPECT_EQ(ToCommandLine(value.values).config_file, "/etc/from-file.yaml");
}

TEST(CommandLine, ArgumentsFileComplaints) {
  const testing::TempDir dir;
  const std::string dir_path = dir.path().string();
  const std::string stray = dir.Write("stray", "--use_ratelimit\nextra\n").string();
  const std::string indented = dir.Write("indented", " --use_ratelimit\n").string();
  const std::string nested = dir.Write("nested", "@" + stray + "\n").string();
  const std::string repeated = dir.Write("repeated", "--use_ratelimit\n").string();
  // The limit is measured on the line without its newline. Here it is 2 + 65534 = 65536 bytes, the
  // longest line accepted. The file below has 2 + 65535 = 65537, one too many, and no newline at
  // its end.
  const std::string long_line = dir.Write("long", "-c" + std::string(65534, 'x') + "\n").string();
  const std::string too_long = dir.Write("too_long", "-c" + std::string(65535, 'x')).string();

  // A word starting with "@" is expanded only on the command line itself and only before "--";
  // elsewhere it stays a plain, unexpected argument. Two files that set the same switch count as a
  // repetition, just as if typed. A directory can be opened but not read, so its complaint says
  // "failed to read", where a missing file gives "failed to open".
  const ComplaintCase cases[] = {
      {{"@" + stray}, "unexpected extra"},
      // Lines are taken exactly as written, not trimmed.
      {{"@" + indented}, "unexpected  --use_ratelimit"},
      // Words from a file are not expanded again.
      {{"@" + nested}, "unexpected @" + stray},
      {{"@" + repeated, "@" + repeated}, "flag 'use_ratelimit' cannot be repeated"},
      {{"--", "@" + stray}, "unexpected @" + stray},
      {{"@" + dir_path},
       "failed to read arguments from \"" + dir_path + "\": read " + dir_path + ": is a directory"},
      {{"@" + too_long}, "failed to read arguments from \"" + too_long + "\": line too long"},
  };
  for (const auto& c : cases) {
    const flags::Outcome outcome = Parse(c.args);
    EXPECT_EQ(outcome.exit_status, 1) << Joined(c.args);
    EXPECT_EQ(outcome.standard_error, "fathomly: error: " + c.message + ", try --help\n")
        << Joined(c.args);
  }
  // A line of exactly 65536 bytes is still read.
  const flags::Outcome longest = Parse({"@" + long_line});
  // The complaint is cut to 200 bytes because it could quote the line of 65536 bytes and flood the
  // test's output.
  ASSERT_FALSE(longest.exit) << longest.standard_error.substr(0, 200);
  EXPECT_EQ(ToCommandLine(longest.values).config_file, std::string(65534, 'x'));
}

// An absolute path, a bare name and a relative path must all give the same name, since only the
// last component counts. ParseArguments is called directly because Parse fixes the program's path.
TEST(CommandLine, ParserIsNamedAfterTheExecutableFile) {
  const std::string programs[] = {"/usr/local/bin/nextdns-exporter", "nextdns-exporter",
                                  "./nextdns-exporter"};
  for (const auto& program : programs) {
    const flags::Outcome outcome = ParseArguments(program, {"--bogus"}, 80);
    EXPECT_EQ(outcome.standard_error,
              "nextdns-exporter: error: unknown long flag '--bogus', try --help\n")
        << program;
  }
}

}  // namespace
}  // namespace fathomly::config
