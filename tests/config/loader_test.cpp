// The loader: choosing the file, reading it, the credentials of the
// environment, the checks, and what it logs. The environment is a table of
// the test's own; the process environment is never changed.

#include "config/loader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "config/config.h"
#include "config/config_file.h"
#include "logger/logger.h"
#include "support/fifo.h"
#include "support/process.h"

namespace fathomly::config {
namespace {

constexpr const char* kPlaceholder = "需要在配置文件中设置";
constexpr const char* kPlaceholderWarning = "使用了配置文件中的默认值，可能无法连接到NextDNS API";

// An environment holding only the given variables.
Environment TableEnvironment(std::map<std::string, std::string> variables) {
  return [variables = std::move(variables)](std::string_view name) {
    const auto found = variables.find(std::string(name));
    return found == variables.end() ? std::string() : found->second;
  };
}

// The variables among these that are set.
std::map<std::string, std::string> SetOnly(
    std::initializer_list<std::pair<const char*, std::optional<std::string>>> variables) {
  std::map<std::string, std::string> set;
  for (const auto& [name, value] : variables) {
    if (value) set[name] = *value;
  }
  return set;
}

struct LoadRun {
  Status status;
  Config record;
  std::string log;
};

// Reads the file NEXTDNS_CONFIG_PATH names, then loads it into a record
// holding the given credentials, with the standard logger writing into a
// file for the time of the load.
LoadRun RunLoad(const Environment& environment, const NextDNSConfig& credentials) {
  const Sources sources = ReadSources(CommandLine{}, environment);
  const testing::TempDir log_dir;
  const auto log_path = log_dir.path() / "log";
  const int fd = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  logger::Standard().SetOutput(fd);
  LoadRun run{.status = {}, .record = DefaultConfig(), .log = ""};
  run.record.nextdns = credentials;
  run.status = LoadConfigFile(sources.file, sources.credentials, run.record);
  logger::Standard().SetOutput(2);
  ::close(fd);
  run.log = testing::ReadFile(log_path);
  return run;
}

struct LoadCase {
  const char* what;
  std::optional<std::string> file;  // nullopt: no file at the path
  std::optional<std::string> env_key;
  std::optional<std::string> env_profile;
  NextDNSConfig before;  // what the server put into the record
  std::string error;     // "" for success
  NextDNSConfig after;   // the record's credentials afterwards
  std::vector<std::string> logged;
  std::vector<std::string> not_logged;
};

TEST(LoadConfigFile, LoadsChecksAndLogs) {
  const NextDNSConfig placeholder{.api_key = kPlaceholder, .profile_id = kPlaceholder};
  const NextDNSConfig from_env{.api_key = "envkey", .profile_id = "envprofile"};
  const LoadCase cases[] = {
      {"no file: a warning, and the placeholder passes the checks",
       std::nullopt,
       std::nullopt,
       std::nullopt,
       placeholder,
       "",
       placeholder,
       {"不存在或无法访问",
        std::string("最终配置: ProfileID=[") + kPlaceholder + "], APIKey长度=30"},
       {kPlaceholderWarning}},
      {"the file's credentials",
       "nextdns:\n  api_key: filekey\n  profile_id: fileprofile\n",
       std::nullopt,
       std::nullopt,
       placeholder,
       "",
       {.api_key = "filekey", .profile_id = "fileprofile"},
       {"最终配置: ProfileID=[fileprofile], APIKey长度=7"},
       {"filekey"}},
      {"the file's credentials over the environment's",
       "nextdns:\n  api_key: filekey\n  profile_id: fileprofile\n",
       "envkey",
       "envprofile",
       from_env,
       "",
       {.api_key = "filekey", .profile_id = "fileprofile"},
       {},
       {}},
      {"no key in the file: the environment's key",
       "nextdns:\n  profile_id: fileprofile\n",
       "envkey",
       std::nullopt,
       from_env,
       "",
       {.api_key = "envkey", .profile_id = "fileprofile"},
       {},
       {}},
      {"a quoted key with # and a commented-out line after it",
       "nextdns:\n  api_key: \"ab#cd\"\n#  api_key: old\n  profile_id: p\n",
       std::nullopt,
       std::nullopt,
       placeholder,
       "",
       {.api_key = "ab#cd", .profile_id = "p"},
       {},
       {}},
      {"a flow mapping",
       "nextdns: {api_key: k, profile_id: p}\n",
       std::nullopt,
       std::nullopt,
       placeholder,
       "",
       {.api_key = "k", .profile_id = "p"},
       {},
       {}},
      {"an empty file keeps the record, the environment fills the credentials",
       "",
       "envkey",
       "envprofile",
       placeholder,
       "",
       from_env,
       {},
       {}},
      {"a null section empties the record, the environment fills it",
       "nextdns:\n",
       "envkey",
       "envprofile",
       placeholder,
       "",
       from_env,
       {},
       {}},
      {"a null section and no environment",
       "nextdns:\n",
       std::nullopt,
       std::nullopt,
       placeholder,
       "nextdns profile_id is required",
       {},
       {"最终配置: ProfileID=[], APIKey长度=0"},
       {}},
      {"both missing: the profile is named, not the key",
       "address: x\n",
       std::nullopt,
       std::nullopt,
       {},
       "nextdns profile_id is required",
       {},
       {},
       {}},
      {"the key missing",
       "nextdns:\n  profile_id: p\n",
       std::nullopt,
       std::nullopt,
       {},
       "nextdns api_key is required",
       {.api_key = "", .profile_id = "p"},
       {},
       {}},
      {"the placeholder profile: a warning",
       "nextdns:\n  api_key: k\n  profile_id: your_profile\n",
       std::nullopt,
       std::nullopt,
       {},
       "",
       {.api_key = "k", .profile_id = "your_profile"},
       {kPlaceholderWarning},
       {}},
      {"the placeholder key: a warning",
       "nextdns:\n  api_key: your_api_key\n  profile_id: p\n",
       std::nullopt,
       std::nullopt,
       {},
       "",
       {.api_key = "your_api_key", .profile_id = "p"},
       {kPlaceholderWarning},
       {}},
      {"a type error",
       "port: \"80\"\n",
       "envkey",
       "envprofile",
       from_env,
       "解析配置文件失败: yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `80` into "
       "int64",
       from_env,
       {},
       {}},
      {"a malformed document",
       "a: b: c\n",
       "envkey",
       "envprofile",
       from_env,
       "解析配置文件失败: yaml: line 1: mapping values are not allowed in this context",
       from_env,
       {},
       {}},
  };
  for (const auto& c : cases) {
    const testing::TempDir dir;
    const auto path = dir.path() / "fathomly.yaml";
    if (c.file) dir.Write("fathomly.yaml", *c.file);
    const Environment environment =
        TableEnvironment(SetOnly({{kConfigPathVariable, path.string()},
                                  {kAPIKeyVariable, c.env_key},
                                  {kProfileIDVariable, c.env_profile}}));

    const LoadRun run = RunLoad(environment, c.before);
    EXPECT_EQ(run.status.ok() ? "" : run.status.error().message, c.error) << c.what;
    EXPECT_EQ(run.record.nextdns.api_key, c.after.api_key) << c.what;
    EXPECT_EQ(run.record.nextdns.profile_id, c.after.profile_id) << c.what;
    for (const auto& text : c.logged) {
      EXPECT_NE(run.log.find(text), std::string::npos) << c.what << ": " << text << "\n" << run.log;
    }
    for (const auto& text : c.not_logged) {
      EXPECT_EQ(run.log.find(text), std::string::npos) << c.what << ": " << text << "\n" << run.log;
    }
  }
}

TEST(LoadConfigFile, FilesThatCannotBeRead) {
  const testing::TempDir dir;
  const std::string dir_path = dir.path().string();
  const std::string huge = (dir.path() / "huge.yaml").string();
  std::filesystem::resize_file(dir.Write("huge.yaml", ""), 17 * 1024 * 1024);
  // Without a writer, a FIFO would hold a reader that opens it blindly.
  const std::string fifo = testing::MakeFifo(dir.path() / "fifo.yaml").string();
  struct ReadCase {
    std::string path;
    std::string error;
  };
  const ReadCase cases[] = {
      {dir_path, "读取配置文件失败: read " + dir_path + ": is a directory"},
      {huge, "读取配置文件失败: read " + huge + ": file is larger than 16777216 bytes"},
      {"/dev/zero", "读取配置文件失败: read /dev/zero: is not a regular file"},
      {fifo, "读取配置文件失败: read " + fifo + ": is not a regular file"},
  };
  for (const auto& c : cases) {
    const Environment environment =
        TableEnvironment({{kConfigPathVariable, c.path}, {kAPIKeyVariable, "envkey"}});
    const std::optional<LoadRun> run = testing::ReturnsWithin(
        std::chrono::seconds(5), fifo, [&] { return RunLoad(environment, {}); });
    ASSERT_TRUE(run) << c.path << ": waited for a writer";
    ASSERT_FALSE(run->status.ok()) << c.path;
    EXPECT_EQ(run->status.error().message, c.error);
    // Nothing was applied: the record is as it was.
    EXPECT_EQ(run->record.nextdns.api_key, "");
  }
}

// The standard logger's lines while action runs.
template <typename Action>
std::string Logged(Action action) {
  const testing::TempDir log_dir;
  const auto log_path = log_dir.path() / "log";
  const int fd = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  logger::Standard().SetOutput(fd);
  action();
  logger::Standard().SetOutput(2);
  ::close(fd);
  return testing::ReadFile(log_path);
}

TEST(Load, BuildsTheRecordOfStartUp) {
  struct StartUpCase {
    const char* what;
    std::optional<std::string> file;  // nullopt: no file at the path
    std::map<std::string, std::string> env;
    std::string error;          // "" for success
    NextDNSConfig credentials;  // the record's, when it loads
    std::int64_t port;
  };
  const NextDNSConfig from_env{.api_key = "envkey", .profile_id = "envprofile"};
  // The environment's credentials and NEXTDNS_PORT.
  const auto with_port = [](const char* port) {
    return std::map<std::string, std::string>{
        {kAPIKeyVariable, "envkey"}, {kProfileIDVariable, "envprofile"}, {kPortVariable, port}};
  };
  const StartUpCase cases[] = {
      {"no file, no environment: the placeholder for each credential",
       std::nullopt,
       {},
       "",
       {.api_key = kPlaceholder, .profile_id = kPlaceholder},
       9876},
      {"the file's credentials over the environment's",
       "nextdns:\n  api_key: filekey\n  profile_id: fileprofile\n",
       {{kAPIKeyVariable, "envkey"}, {kProfileIDVariable, "envprofile"}},
       "",
       {.api_key = "filekey", .profile_id = "fileprofile"},
       9876},
      {"an empty key in the file: the environment's; an empty profile stays empty",
       "nextdns:\n  api_key: \"\"\n  profile_id: \"\"\n",
       {{kAPIKeyVariable, "envkey"}},
       "nextdns profile_id is required",
       {},
       9876},
      {"NEXTDNS_PORT over the default", "", with_port("1234"), "", from_env, 1234},
      {"NEXTDNS_PORT with a sign", "", with_port("+80"), "", from_env, 80},
      {"a negative NEXTDNS_PORT is a whole number too", "", with_port("-1"), "", from_env, -1},
      {"NEXTDNS_PORT that is not a whole number is ignored", "", with_port("80x"), "", from_env,
       9876},
      {"NEXTDNS_PORT with two signs is ignored", "", with_port("+-80"), "", from_env, 9876},
      {"NEXTDNS_PORT with a doubled minus is ignored", "", with_port("--80"), "", from_env, 9876},
      {"NEXTDNS_PORT beyond 64 bits is ignored", "", with_port("99999999999999999999"), "",
       from_env, 9876},
      {"the file's port over NEXTDNS_PORT", "port: 5555\n", with_port("1234"), "", from_env, 5555},
      {"a malformed file",
       "a: b: c\n",
       {},
       "解析配置文件失败: yaml: line 1: mapping values are not allowed in this context",
       {},
       9876},
  };
  for (const auto& c : cases) {
    const testing::TempDir dir;
    const auto path = dir.path() / "fathomly.yaml";
    if (c.file) dir.Write("fathomly.yaml", *c.file);
    std::map<std::string, std::string> variables = c.env;
    variables[kConfigPathVariable] = path.string();
    const CommandLine command_line{.config_file = "",
                                   .config_file_given = false,
                                   .use_ratelimit = true,
                                   .rate_limit_interval = std::chrono::seconds{3},
                                   .rate_limit_size = 7};

    const Sources sources = ReadSources(command_line, TableEnvironment(variables));
    Result<Config> loaded = Error{};
    (void)Logged([&] { loaded = Load(sources, command_line); });
    if (!c.error.empty()) {
      ASSERT_FALSE(loaded.ok()) << c.what;
      EXPECT_EQ(loaded.error().message, c.error) << c.what;
      continue;
    }
    ASSERT_TRUE(loaded.ok()) << c.what << ": " << loaded.error().message;
    EXPECT_EQ(loaded->port, c.port) << c.what;
    EXPECT_EQ(loaded->nextdns.api_key, c.credentials.api_key) << c.what;
    EXPECT_EQ(loaded->nextdns.profile_id, c.credentials.profile_id) << c.what;
    // The NextDNS client is built from the record: what it gets is what the
    // file and the environment gave, the placeholder where neither did.
    EXPECT_EQ(WithPlaceholders(sources.credentials).api_key, c.credentials.api_key) << c.what;
    EXPECT_EQ(WithPlaceholders(sources.credentials).profile_id, c.credentials.profile_id) << c.what;
    EXPECT_TRUE(loaded->command_line.use_ratelimit) << c.what;
    EXPECT_EQ(loaded->command_line.rate_limit_interval, std::chrono::seconds{3}) << c.what;
    EXPECT_EQ(loaded->command_line.rate_limit_size, 7) << c.what;
  }
}

// A flag typed on the command line wins over the file's setting, as in Go
// exporters; an untyped one, whatever its default, leaves the file's.
TEST(Load, TypedTelemetryPathAndLogLevelWinOverTheFile) {
  const testing::TempDir dir;
  const auto path = dir.Write("fathomly.yaml",
                              "metricsPath: /from-file\nlog:\n  level: debug\n"
                              "nextdns:\n  api_key: k\n  profile_id: p\n");
  const Environment environment = TableEnvironment({{kConfigPathVariable, path.string()}});
  const auto load = [&](const CommandLine& command_line) {
    Result<Config> loaded = Error{};
    (void)Logged([&] { loaded = Load(ReadSources(command_line, environment), command_line); });
    EXPECT_TRUE(loaded.ok()) << loaded.error().message;
    return loaded.ok() ? loaded.value() : Config{};
  };

  CommandLine untyped = DefaultCommandLine();
  const Config from_file = load(untyped);
  EXPECT_EQ(from_file.metrics_path, "/from-file");
  EXPECT_EQ(from_file.logging.level, "debug");

  CommandLine typed = DefaultCommandLine();
  typed.telemetry_path = "/from-flag";
  typed.telemetry_path_given = true;
  typed.log_level = "error";
  typed.log_level_given = true;
  const Config from_flags = load(typed);
  EXPECT_EQ(from_flags.metrics_path, "/from-flag");
  EXPECT_EQ(from_flags.logging.level, "error");
  // The file's other settings stay.
  EXPECT_EQ(from_flags.nextdns.api_key, "k");
}

TEST(WarnOfMissingCredentials, NamesEachMissingVariableKeyFirst) {
  struct WarnCase {
    NextDNSConfig credentials;
    std::vector<std::string> warnings;  // in order
  };
  const WarnCase cases[] = {
      {{.api_key = "", .profile_id = ""},
       {"未设置环境变量 NEXTDNS_API_KEY", "未设置环境变量 NEXTDNS_PROFILE_ID"}},
      {{.api_key = "k", .profile_id = ""}, {"未设置环境变量 NEXTDNS_PROFILE_ID"}},
      {{.api_key = "", .profile_id = "p"}, {"未设置环境变量 NEXTDNS_API_KEY"}},
      {{.api_key = "k", .profile_id = "p"}, {}},
  };
  for (const auto& c : cases) {
    const std::string log = Logged([&] { WarnOfMissingCredentials(c.credentials); });
    std::size_t from = 0;
    for (const auto& warning : c.warnings) {
      const std::size_t at = log.find(warning, from);
      ASSERT_NE(at, std::string::npos) << warning << "\n" << log;
      from = at + warning.size();
    }
    EXPECT_EQ(log.find("未设置环境变量", from), std::string::npos) << log;
  }
}

TEST(ChooseConfigFile, TypedThenEnvironmentEvenWhenTheTypedNameIsEmpty) {
  const Environment named = TableEnvironment({{kConfigPathVariable, "/named.yaml"}});
  const CommandLine typed{.config_file = "typed.yaml", .config_file_given = true};
  const CommandLine typed_empty{.config_file = "", .config_file_given = true};
  const CommandLine defaulted{.config_file = "default.yaml", .config_file_given = false};
  EXPECT_EQ(ChooseConfigFile(typed, named), "typed.yaml");
  EXPECT_EQ(ChooseConfigFile(typed_empty, named), "/named.yaml");
  EXPECT_EQ(ChooseConfigFile(defaulted, named), "/named.yaml");
}

// A file that was read and holds document.
ConfigFile FileHolding(const char* document) {
  return ConfigFile{.chosen = "fathomly.yaml",
                    .path = "fathomly.yaml",
                    .exists = true,
                    .content = std::string(document)};
}

TEST(FoundCredentials, NonEmptyValuesOfTheFileReplaceTheEnvironment) {
  struct FoundCase {
    const char* document;
    std::string key_after;
    std::string profile_after;
  };
  const FoundCase cases[] = {
      {"nextdns:\n  api_key: filekey\n  profile_id: fileprofile\n", "filekey", "fileprofile"},
      {"nextdns:\n  api_key: \"\"\n  profile_id: fileprofile\n", "envkey", "fileprofile"},
      {"nextdns:\n  api_key: filekey\n", "filekey", "envprofile"},
      {"address: x\n", "envkey", "envprofile"},
      {"nextdns:\n  api_key: k\n    profile_id: p\n", "envkey", "envprofile"},
  };
  const Environment environment =
      TableEnvironment({{kAPIKeyVariable, "envkey"}, {kProfileIDVariable, "envprofile"}});
  for (const auto& c : cases) {
    const NextDNSConfig found = FoundCredentials(FileHolding(c.document), environment);
    EXPECT_EQ(found.api_key, c.key_after) << c.document;
    EXPECT_EQ(found.profile_id, c.profile_after) << c.document;
  }
  // Nothing is found that the environment does not have, unless the file
  // has a value.
  const NextDNSConfig none =
      FoundCredentials(FileHolding("nextdns:\n  api_key: \"\"\n"), TableEnvironment({}));
  EXPECT_EQ(none.api_key, "");
  EXPECT_EQ(none.profile_id, "");
}

TEST(DefaultConfigPath, EnvironmentThenSearchListThenSystemPath) {
  // The search runs in this process, where the machine's file cannot be
  // hidden; the same order is checked in a probe process of its own, with
  // the file hidden, by Startup.PrecedenceOfDefaultsEnvironmentFileAndCommandLine.
  if (std::filesystem::exists("/etc/corvane/fathomly.yaml")) {
    GTEST_SKIP() << "NOT RUN: /etc/corvane/fathomly.yaml exists on this machine and comes first "
                    "in the search list";
  }
  const testing::TempDir dir;
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  const Environment unset = TableEnvironment({});
  EXPECT_EQ(DefaultConfigPath(unset), "/etc/corvane/fathomly.yaml");
  dir.Write("config.yaml", "");  // only choosing the file to load looks for this one
  EXPECT_EQ(DefaultConfigPath(unset), "/etc/corvane/fathomly.yaml");
  dir.Write("fathomly.yaml", "");
  EXPECT_EQ(DefaultConfigPath(unset), "./fathomly.yaml");
  std::filesystem::create_directories(dir.path() / "config/fathomly.yaml");
  EXPECT_EQ(DefaultConfigPath(unset), "./config/fathomly.yaml");
  EXPECT_EQ(DefaultConfigPath(TableEnvironment({{kConfigPathVariable, "/elsewhere.yaml"}})),
            "/elsewhere.yaml");
  // empty counts as unset
  EXPECT_EQ(DefaultConfigPath(TableEnvironment({{kConfigPathVariable, ""}})),
            "./config/fathomly.yaml");
  std::filesystem::current_path(previous);
}

}  // namespace
}  // namespace fathomly::config
