// The completion scripts, sourced in a real shell, asking the program for
// the words that may come next.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/process.h"

namespace fathomly::config {
namespace {

struct CompletionCase {
  std::string line;  // the command line up to the cursor
  std::string want;  // one candidate per line
};

const CompletionCase kCases[] = {
    {"fathomly --rate", "--rate_limit_interval\n--rate_limit_size\n"},
    {"fathomly --use", "--use_ratelimit\n"},
    {"fathomly ",
     "--help\n--config.file\n--rate_limit_interval\n--rate_limit_size\n--use_ratelimit\n"
     "--web.config.file\n--web.max-requests\n--web.timeout-offset\n--web.listen-address\n"
     "--web.telemetry-path\n--log.level\n--log.format\n--version\n"},
    {"fathomly --use_ratelimit --rate_limit_size=5 --",
     "--help\n--config.file\n--rate_limit_interval\n--web.config.file\n--web.max-requests\n"
     "--web.timeout-offset\n--web.listen-address\n--web.telemetry-path\n--log.level\n"
     "--log.format\n--version\n"},
    {"fathomly --we",
     "--web.config.file\n--web.max-requests\n--web.timeout-offset\n--web.listen-address\n"
     "--web.telemetry-path\n"},
    {"fathomly --web.max-requests=2 --we",
     "--web.config.file\n--web.timeout-offset\n--web.listen-address\n--web.telemetry-path\n"},
    {"fathomly --log.level ", "debug\ninfo\nwarn\nerror\n"},
    {"fathomly --v", "--version\n"},
    {"fathomly --use_ratelimit --u", ""},
    {"fathomly --bogus", ""},
};

bool Installed(const std::string& shell) {
  return std::system(("command -v " + shell + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs a shell script with a directory on PATH that holds the program
// under the name "fathomly".
std::string RunShell(const std::string& shell, const std::vector<std::string>& options,
                     const std::string& script) {
  const testing::TempDir dir;
  std::filesystem::create_directories(dir.path() / "bin");
  std::filesystem::create_symlink(FATHOMLY_CONFIG_PROBE, dir.path() / "bin/fathomly");
  const std::string script_path = dir.Write("script", script).string();
  testing::ProcessOptions process;
  process.args = options;
  process.args.push_back(script_path);
  const char* path = std::getenv("PATH");
  process.set_env = {
      {"PATH", (dir.path() / "bin").string() + ":" + (path ? path : "/usr/bin:/bin")}};
  process.unset_env = {"NEXTDNS_CONFIG_PATH"};
  process.working_directory = dir.path();
  const std::string shell_path = (shell == "bash") ? "/bin/bash" : "/usr/bin/zsh";
  testing::Process run(shell_path, process);
  EXPECT_EQ(run.Wait(std::chrono::seconds(30)), 0) << run.Stderr();
  return run.Stdout();
}

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

TEST(ShellCompletion, BashScriptCompletesFlags) {
  if (!Installed("bash")) GTEST_SKIP() << "bash is not installed";
  // The words are split as bash does for a plain line; the script reads the
  // line itself, so "=" inside a word does not matter.
  std::string script = R"SH(set -e
source <(fathomly --completion-script-bash)
registration=$(complete -p fathomly)
function=$(sed -E 's/.*-F ([^ ]+).*/\1/' <<< "$registration")
[[ $registration == *"-o default"* ]] || { echo "no file fallback" >&2; exit 1; }
try() {
    COMP_LINE="$1"; COMP_POINT=${#COMP_LINE}
    read -r -a COMP_WORDS <<< "$COMP_LINE"
    if [[ "$COMP_LINE" == *" " ]]; then COMP_WORDS+=(""); fi
    COMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 ))
    COMPREPLY=()
    "$function" fathomly "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
    echo "<$1>"
    for word in "${COMPREPLY[@]}"; do echo "$word"; done
}
)SH";
  std::string want;
  for (const auto& c : kCases) {
    script += "try " + Quoted(c.line) + "\n";
    want += "<" + c.line + ">\n" + c.want;
  }
  EXPECT_EQ(RunShell("bash", {}, script), want);
}

TEST(ShellCompletion, ZshScriptCompletesFlags) {
  if (!Installed("zsh")) GTEST_SKIP() << "zsh is not installed";
  // Outside a completion widget the completion builtins are stood in for by
  // functions that print what they were given.
  std::string script = R"SH(set -e
compdef() { print -r -- "compdef $*" }
compadd() { [[ $1 == -- ]] && shift; print -rl -- "$@" }
_files() { print -r -- "<files>" }
compset() { print -r -- "compset $*" }
source <(fathomly --completion-script-zsh)
try() {
    words=(${(z)1})
    [[ $1 == *' ' ]] && words+=("")
    CURRENT=${#words}
    print -r -- "<$1>"
    _fathomly_complete
}
)SH";
  std::string want = "compdef _fathomly_complete fathomly\n";
  for (const auto& c : kCases) {
    script += "try " + Quoted(c.line) + "\n";
    want += "<" + c.line + ">\n" + (c.want.empty() ? "<files>\n" : c.want);
  }
  // After a flag that waits for a path, and after "=": file names.
  script +=
      "try 'fathomly -c '\ntry 'fathomly --config.file=/e'\ntry 'fathomly --web.config.file=/e'\n";
  want +=
      "<fathomly -c >\n<files>\n<fathomly --config.file=/e>\ncompset -P *=\n<files>\n"
      "<fathomly --web.config.file=/e>\ncompset -P *=\n<files>\n";
  EXPECT_EQ(RunShell("zsh", {"-f"}, script), want);
}

TEST(ShellCompletion, ZshScriptCompletesAtOnceWhenAutoloaded) {
  if (!Installed("zsh")) GTEST_SKIP() << "zsh is not installed";
  // Installed as _fathomly on fpath (the Debian package's place is
  // /usr/share/zsh/vendor-completions), zsh runs the file as the body of the
  // function _fathomly at the first completion, which must already complete.
  const std::string script = R"SH(set -e
compdef() { print -r -- "compdef $*" }
compadd() { [[ $1 == -- ]] && shift; print -rl -- "$@" }
_files() { print -r -- "<files>" }
mkdir functions
fathomly --completion-script-zsh > functions/_fathomly
fpath=("$PWD/functions" $fpath)
autoload -Uz _fathomly
words=(fathomly --rate)
CURRENT=2
_fathomly
words=(fathomly --use_ratelimit --u)
CURRENT=3
_fathomly
)SH";
  EXPECT_EQ(RunShell("zsh", {"-f"}, script),
            "compdef _fathomly_complete fathomly\n--rate_limit_interval\n--rate_limit_size\n"
            "compdef _fathomly_complete fathomly\n<files>\n");
}

}  // namespace
}  // namespace fathomly::config
