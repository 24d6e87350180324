#include "flags/completion.h"

#include <set>
#include <string_view>

#include "utils/ascii.h"

namespace fathomly::flags {
namespace {

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// The flag of a word without "=" that takes its value from the next word;
// nullptr for any other word.
const Flag* WaitsForValue(const Parser& parser, std::string_view word) {
  const Flag* flag = nullptr;
  if (StartsWith(word, "--")) {
    if (word.find('=') != std::string_view::npos) return nullptr;
    flag = parser.FindLongFlag(word.substr(2));
  } else if (word.size() == 2 && word[0] == '-') {
    flag = parser.FindShortFlag(word[1]);
  }
  return flag != nullptr && flag->kind != FlagKind::kBool ? flag : nullptr;
}

std::string GivenName(const Parser& parser, std::string_view word) {
  if (StartsWith(word, "--")) {
    std::string_view name = word.substr(2);
    name = name.substr(0, name.find('='));
    if (StartsWith(name, "no-") && parser.FindLongFlag(name) == nullptr) name.remove_prefix(3);
    return std::string(name);
  }
  if (word.size() >= 2 && word[0] == '-') {
    if (const Flag* flag = parser.FindShortFlag(word[1])) return flag->name;
  }
  return {};
}

// Shell function names allow fewer characters than file names.
std::string FunctionName(const std::string& name) {
  std::string function = "_";
  for (const char c : name) {
    function += utils::IsAsciiAlphanumeric(c) ? c : '_';
  }
  return function + "_complete";
}

// A word for the shell in single quotes.
std::string ShellQuote(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

}  // namespace

std::string CompletionWords(const Parser& parser, const std::vector<std::string>& words) {
  const std::string current = words.empty() ? std::string() : words.back();
  if (words.size() >= 2) {
    if (const Flag* flag = WaitsForValue(parser, words[words.size() - 2])) {
      // A value: a flag of choices offers those that fit, any other nothing.
      std::string choices;
      for (const std::string& choice : flag->choices) {
        if (StartsWith(choice, current)) choices += choice + "\n";
      }
      return choices;
    }
  }
  if (current.find('=') != std::string::npos) return {};
  if (!current.empty() && !StartsWith(current, "-")) return {};

  std::set<std::string> given;
  for (std::size_t i = 0; i + 1 < words.size(); ++i) given.insert(GivenName(parser, words[i]));
  std::string candidates;
  for (const Flag& flag : parser.Flags()) {
    // A list flag may be given again.
    if (flag.hidden || (given.contains(flag.name) && flag.kind != FlagKind::kTextList)) continue;
    const std::string word = "--" + flag.name;
    if (StartsWith(word, current)) candidates += word + "\n";
  }
  return candidates;
}

std::string BashCompletionScript(const std::string& name) {
  const std::string function = FunctionName(name);
  // The words are taken from the line itself: bash's own word list splits at
  // "=" and ":", which would break "--flag=value" apart.
  return function + R"SH(() {
    local line="${COMP_LINE:0:COMP_POINT}"
    local -a words
    read -r -a words <<< "$line"
    if [[ ${#words[@]} -le 1 || "$line" == *[[:space:]] ]]; then
        words+=("")
    fi
    local IFS=$'\n'
    local candidates
    candidates=$("${COMP_WORDS[0]}" --completion-bash "${words[@]:1}" 2>/dev/null)
    COMPREPLY=($(compgen -W "${candidates}" -- "${COMP_WORDS[COMP_CWORD]}" || true))
    return 0
}
complete -F )SH" +
         function + " -o default " + ShellQuote(name) + "\n";
}

std::string ZshCompletionScript(const std::string& name) {
  const std::string function = FunctionName(name);
  return "#compdef " + name + "\n" + function + R"SH(() {
    local -a candidates
    candidates=(${(f)"$("${words[1]}" --completion-bash "${(@)words[2,CURRENT]}" 2>/dev/null)"})
    if [[ ${words[CURRENT]} == --*=* ]]; then
        compset -P '*='
        _files
    elif (( ${#candidates} )); then
        compadd -- "${candidates[@]}"
    else
        _files
    fi
}
compdef )SH" +
         function + " " + ShellQuote(name) + "\n" +
         // Installed as the file _<name> on fpath, zsh runs the script as the
         // body of the function _<name> at the first completion: that one must
         // complete too, not only register the function for the next.
         "if [[ ${funcstack[1]} == " + ShellQuote("_" + name) + " ]]; then\n    " + function +
         " \"$@\"\nfi\n";
}

}  // namespace fathomly::flags
