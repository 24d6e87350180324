// Which file and which values win at start-up: defaults, environment, the
// file and the command line, run in a process of its own with a chosen
// environment and working directory.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/process.h"

namespace fathomly::config {
namespace {

constexpr const char* kSystemFile = "/etc/corvane/fathomly.yaml";
constexpr const char* kSystemDirectory = "/etc/corvane";

// The machine's own configuration file comes first in the search list, so a
// probe that could see it would not test what the cases say. When it exists,
// each probe runs in a mount namespace of its own in which an empty tmpfs
// covers its directory: the words that start the probe that way come first.
// nullopt when the file exists and this machine allows no such namespace.
const std::optional<std::vector<std::string>>& HidingPrefix() {
  static const std::optional<std::vector<std::string>> prefix =
      []() -> std::optional<std::vector<std::string>> {
    if (!std::filesystem::exists(kSystemFile)) return std::vector<std::string>{};
    const auto unshare = testing::FindProgram("unshare");
    if (!unshare) return std::nullopt;
    std::vector<std::string> words{
        unshare->string(),
        "--mount",
        "--map-root-user",
        "--",
        "/bin/sh",
        "-c",
        std::string("mount -t tmpfs tmpfs ") + kSystemDirectory + " && exec \"$0\" \"$@\""};
    testing::ProcessOptions check;
    check.args.assign(words.begin() + 1, words.end());
    check.args.insert(check.args.end(), {"/bin/sh", "-c", std::string("! test -e ") + kSystemFile});
    if (testing::Process(words.front(), check).Wait(std::chrono::seconds(20)) != 0) {
      return std::nullopt;
    }
    return words;
  }();
  return prefix;
}

// Why a test did not run.
constexpr const char* kCannotHide =
    "NOT RUN: /etc/corvane/fathomly.yaml exists on this machine and comes first in the "
    "search list, and the test cannot hide it (unshare --mount --map-root-user is missing or not "
    "allowed here)";

// Starts the program as a probe run, out of reach of the machine's file.
std::unique_ptr<testing::Process> StartProbe(const std::filesystem::path& program,
                                             testing::ProcessOptions options) {
  const std::vector<std::string>& prefix = HidingPrefix().value();
  if (prefix.empty()) return std::make_unique<testing::Process>(program, std::move(options));
  std::vector<std::string> args(prefix.begin() + 1, prefix.end());
  args.push_back(program.string());
  args.insert(args.end(), options.args.begin(), options.args.end());
  options.args = std::move(args);
  return std::make_unique<testing::Process>(prefix.front(), std::move(options));
}

struct ProbeRun {
  int status = -1;
  std::map<std::string, std::string> values;  // the probe's "key=value" lines
  std::string standard_error;
};

ProbeRun RunProbe(const std::filesystem::path& dir, const std::vector<std::string>& args,
                  const std::map<std::string, std::string>& env) {
  testing::ProcessOptions options;
  options.args = args;
  options.set_env = env;
  for (const char* name :
       {"NEXTDNS_API_KEY", "NEXTDNS_PROFILE_ID", "NEXTDNS_CONFIG_PATH", "NEXTDNS_PORT"}) {
    if (!env.contains(name)) options.unset_env.push_back(name);
  }
  options.working_directory = dir;
  const auto probe = StartProbe(FATHOMLY_CONFIG_PROBE, options);
  ProbeRun run;
  run.status = probe->Wait(std::chrono::seconds(20)).value_or(-1);
  std::istringstream lines(probe->Stdout());
  for (std::string line; std::getline(lines, line);) {
    const auto equals = line.find('=');
    if (equals != std::string::npos) run.values[line.substr(0, equals)] = line.substr(equals + 1);
  }
  run.standard_error = probe->Stderr();
  return run;
}

std::string Credentials(const std::string& key, const std::string& profile) {
  return "nextdns:\n  api_key: " + key + "\n  profile_id: " + profile + "\n";
}

struct StartupCase {
  const char* what;
  std::map<std::string, std::string> files;  // relative to the working directory
  std::map<std::string, std::string> env;    // paths may use "{dir}"
  std::vector<std::string> args;             // likewise
  std::map<std::string, std::string> want;   // probe values; "{dir}" is replaced
  int status = 0;
};

std::string Expand(std::string text, const std::string& dir) {
  for (auto at = text.find("{dir}"); at != std::string::npos; at = text.find("{dir}")) {
    text.replace(at, 5, dir);
  }
  return text;
}

TEST(Startup, PrecedenceOfDefaultsEnvironmentFileAndCommandLine) {
  if (!HidingPrefix()) GTEST_SKIP() << kCannotHide;
  const StartupCase cases[] = {
      {"nothing anywhere: defaults, and the credentials are missing",
       {},
       {},
       {},
       {{"chosen_file", "<unset>"},
        {"client.api_key", "<unset>"},
        {"config.file", kSystemFile},
        {"record.port", "9876"},
        {"record.address", "0.0.0.0"},
        {"load", "nextdns profile_id is required"}},
       1},
      {"the fourth search path counts for the client and the load alike",
       {{"config.yaml", Credentials("k4", "p4")}},
       {},
       {},
       {{"chosen_file", "./config.yaml"},
        {"client.api_key", "k4"},
        {"record.api_key", "k4"},
        {"record.profile_id", "p4"},
        {"load", "ok"}}},
      {"./fathomly.yaml comes before ./config.yaml",
       {{"fathomly.yaml", Credentials("k3", "p3")}, {"config.yaml", Credentials("k4", "p4")}},
       {},
       {},
       {{"chosen_file", "./fathomly.yaml"}, {"client.api_key", "k3"}, {"record.profile_id", "p3"}}},
      {"NEXTDNS_CONFIG_PATH names the file, over the search list",
       {{"fathomly.yaml", Credentials("k3", "p3")}, {"named.yaml", Credentials("kn", "pn")}},
       {{"NEXTDNS_CONFIG_PATH", "{dir}/named.yaml"}},
       {},
       {{"chosen_file", "{dir}/named.yaml"},
        {"config.file", "{dir}/named.yaml"},
        {"client.api_key", "kn"},
        {"record.profile_id", "pn"}}},
      {"-c names the file, over NEXTDNS_CONFIG_PATH and the search list",
       {{"fathomly.yaml", Credentials("k3", "p3")},
        {"named.yaml", Credentials("kn", "pn")},
        {"typed.yaml", Credentials("kt", "pt")}},
       {{"NEXTDNS_CONFIG_PATH", "{dir}/named.yaml"}},
       {"-c", "typed.yaml"},
       {{"chosen_file", "typed.yaml"},
        {"config.file", "typed.yaml"},
        {"client.api_key", "kt"},
        {"client.profile_id", "pt"},
        {"record.api_key", "kt"},
        {"record.profile_id", "pt"}}},
      {"--config.file= from an arguments file",
       {{"fathomly.yaml", Credentials("k3", "p3")},
        {"typed.yaml", Credentials("kt", "pt")},
        {"args", "--config.file=typed.yaml\n"}},
       {},
       {"@args"},
       {{"chosen_file", "typed.yaml"}, {"client.api_key", "kt"}, {"record.api_key", "kt"}}},
      {"the file's credentials win over the environment's",
       {{"fathomly.yaml", Credentials("filekey", "fileprofile")}},
       {{"NEXTDNS_API_KEY", "envkey"}, {"NEXTDNS_PROFILE_ID", "envprofile"}},
       {},
       {{"client.api_key", "filekey"},
        {"client.profile_id", "fileprofile"},
        {"record.api_key", "filekey"},
        {"record.profile_id", "fileprofile"}}},
      {"credentials the file lacks come from the environment",
       {{"fathomly.yaml", "nextdns:\n  profile_id: fileprofile\n  api_key: \"\"\n"}},
       {{"NEXTDNS_API_KEY", "envkey"}, {"NEXTDNS_PROFILE_ID", "envprofile"}},
       {},
       {{"client.api_key", "envkey"},
        {"client.profile_id", "fileprofile"},
        {"record.api_key", "envkey"},
        {"record.profile_id", "fileprofile"}}},
      {"NEXTDNS_PORT over the default, the file's port over both",
       {{"fathomly.yaml", Credentials("k", "p") + "address: 127.0.0.1\n"}},
       {{"NEXTDNS_PORT", "1234"}},
       {},
       {{"record.port", "1234"}, {"record.address", "127.0.0.1"}}},
      {"the file's port",
       {{"fathomly.yaml", Credentials("k", "p") + "port: 5555\n"}},
       {{"NEXTDNS_PORT", "1234"}},
       {},
       {{"record.port", "5555"}}},
      {"a named file that does not exist: only a warning, the environment's credentials",
       {{"fathomly.yaml", Credentials("k3", "p3")}},
       {{"NEXTDNS_API_KEY", "envkey"}, {"NEXTDNS_PROFILE_ID", "envprofile"}},
       {"--config.file", "missing.yaml"},
       {{"chosen_file", "missing.yaml"},
        {"client.api_key", "envkey"},
        {"record.api_key", "envkey"},
        {"load", "ok"}}},
      {"a malformed file gives no credentials and fails the load",
       {{"fathomly.yaml", "nextdns:\n  api_key: k\n    profile_id: [\n"}},
       {{"NEXTDNS_API_KEY", "envkey"}},
       {},
       {{"client.api_key", "envkey"},
        {"load", "解析配置文件失败: yaml: line 3: mapping values are not allowed in this context"}},
       1},
      {"a quote that never closes is a malformed file, not the rest of the file as the key",
       {{"fathomly.yaml", "nextdns:\n  api_key: \"abc\n  profile_id: p\n"}},
       {{"NEXTDNS_API_KEY", "envkey"}},
       {},
       {{"client.api_key", "envkey"},
        {"load", "解析配置文件失败: yaml: line 2: found unexpected end of stream"}},
       1},
      {"the window and the profiles a probe may ask for",
       {{"fathomly.yaml", Credentials("k", "p") + "  window: 24h\n  profiles: [abc123, Z9]\n"}},
       {},
       {},
       {{"record.window", "24h0m0s"}, {"record.profiles", "abc123,Z9"}, {"load", "ok"}}},
      {"without them: no window, any profile",
       {{"fathomly.yaml", Credentials("k", "p")}},
       {},
       {},
       {{"record.window", "<unset>"}, {"record.profiles", "<unset>"}, {"load", "ok"}}},
      {"an empty list of profiles is a list",
       {{"fathomly.yaml", Credentials("k", "p") + "  profiles: []\n"}},
       {},
       {},
       {{"record.profiles", "[]"}, {"load", "ok"}}},
      {"a window of zero stops start-up",
       {{"fathomly.yaml", Credentials("k", "p") + "  window: 0s\n"}},
       {},
       {},
       {{"load", "nextdns.window must be at least 1s, not 0s"}},
       1},
      {"a negative window stops start-up",
       {{"fathomly.yaml", Credentials("k", "p") + "  window: -1h\n"}},
       {},
       {},
       {{"load", "nextdns.window must be at least 1s, not -1h0m0s"}},
       1},
      {"a window shorter than the second the query counts in stops start-up",
       {{"fathomly.yaml", Credentials("k", "p") + "  window: 500ms\n"}},
       {},
       {},
       {{"load", "nextdns.window must be at least 1s, not 500ms"}},
       1},
      {"a window that is not a duration stops start-up",
       {{"fathomly.yaml", Credentials("k", "p") + "  window: yesterday\n"}},
       {},
       {},
       {{"load", "解析配置文件失败: yaml: unmarshal errors:"}},
       1},
      {"a profile that is not a profile ID stops start-up",
       {{"fathomly.yaml", Credentials("k", "p") + "  profiles: [abc123, ab-c]\n"}},
       {},
       {},
       {{"load",
         "nextdns.profiles: \"ab-c\" is not a profile ID (1 to 64 ASCII letters and digits)"}},
       1},
      {"an empty profile stops start-up",
       {{"fathomly.yaml", Credentials("k", "p") + "  profiles: [\"\"]\n"}},
       {},
       {},
       {{"load", "nextdns.profiles: \"\" is not a profile ID (1 to 64 ASCII letters and digits)"}},
       1},
      {"a profile of 65 characters stops start-up",
       {{"fathomly.yaml", Credentials("k", "p") + "  profiles: [" + std::string(65, 'a') + "]\n"}},
       {},
       {},
       {{"load", "nextdns.profiles: \"" + std::string(65, 'a') +
                     "\" is not a profile ID (1 to 64 ASCII letters and digits)"}},
       1},
      {"a directory at a search path is chosen, and reading it fails",
       {{"config/fathomly.yaml/placeholder", ""}},
       {{"NEXTDNS_API_KEY", "envkey"}},
       {},
       {{"chosen_file", "./config/fathomly.yaml"},
        {"client.api_key", "envkey"},
        {"load", "读取配置文件失败: read ./config/fathomly.yaml: is a directory"}},
       1},
  };
  for (const auto& c : cases) {
    const testing::TempDir dir;
    for (const auto& [name, content] : c.files) dir.Write(name, content);
    const std::string dir_text = dir.path().string();
    std::map<std::string, std::string> env;
    for (const auto& [name, value] : c.env) env[name] = Expand(value, dir_text);
    std::vector<std::string> args;
    for (const auto& arg : c.args) args.push_back(Expand(arg, dir_text));

    const ProbeRun run = RunProbe(dir.path(), args, env);
    EXPECT_EQ(run.status, c.status) << c.what << "\n" << run.standard_error;
    for (const auto& [key, value] : c.want) {
      const auto got = run.values.find(key);
      ASSERT_NE(got, run.values.end()) << c.what << ": no " << key << "\n" << run.standard_error;
      EXPECT_EQ(got->second, Expand(value, dir_text)) << c.what << ": " << key;
    }
  }
}

TEST(Startup, LoadLogsTheProfileAndOnlyTheKeyLength) {
  if (!HidingPrefix()) GTEST_SKIP() << kCannotHide;
  const testing::TempDir dir;
  dir.Write("fathomly.yaml", Credentials("secret-key-123", "abc123"));
  const ProbeRun run = RunProbe(dir.path(), {}, {});
  EXPECT_EQ(run.status, 0) << run.standard_error;
  EXPECT_NE(run.standard_error.find("最终配置: ProfileID=[abc123], APIKey长度=14"),
            std::string::npos)
      << run.standard_error;
  EXPECT_EQ(run.standard_error.find("secret-key-123"), std::string::npos) << run.standard_error;
}

TEST(Startup, HelpScreenMatchesTheFixture) {
  if (!HidingPrefix()) GTEST_SKIP() << kCannotHide;
  // The parser takes its name from the file it was started by.
  const testing::TempDir dir;
  std::filesystem::create_symlink(FATHOMLY_CONFIG_PROBE, dir.path() / "fathomly");
  testing::ProcessOptions options;
  options.args = {"--help"};
  options.set_env = {{"COLUMNS", "80"}};
  options.unset_env = {"NEXTDNS_CONFIG_PATH"};
  options.working_directory = dir.path();
  const auto probe = StartProbe(dir.path() / "fathomly", options);
  EXPECT_EQ(probe->Wait(std::chrono::seconds(20)), 0);
  EXPECT_EQ(probe->Stderr(), testing::ReadFile(std::filesystem::path(FATHOMLY_SOURCE_DIR) /
                                               "tests/config/fixtures/help80.txt"));
  EXPECT_EQ(probe->Stdout(), "");
}

TEST(Startup, MalformedCommandLineEndsWithStatusOne) {
  if (!HidingPrefix()) GTEST_SKIP() << kCannotHide;
  const testing::TempDir dir;
  std::filesystem::create_symlink(FATHOMLY_CONFIG_PROBE, dir.path() / "fathomly");
  testing::ProcessOptions options;
  options.args = {"--rate_limit_interval=5"};
  options.working_directory = dir.path();
  const auto probe = StartProbe(dir.path() / "fathomly", options);
  EXPECT_EQ(probe->Wait(std::chrono::seconds(20)), 1);
  EXPECT_EQ(probe->Stderr(), "fathomly: error: time: missing unit in duration \"5\", try --help\n");
}

}  // namespace
}  // namespace fathomly::config
