/*
 * Turns the words of a command line into typed flag values, or into the text and exit status that
 * end the program. Parsing has two passes: Reader matches words to flags and stops at the first
 * syntax error, then Parse sets the defaults, converts what was read and picks the outcome. Errors
 * are held back rather than reported at once, because a hidden flag's output, help and the version
 * can take precedence over them. Flags must all be added before Parse runs, since what is read
 * points into the parser's own list. Finish then writes the outcome and exits if it says so.
 */
#include "flags/parser.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>

#include "flags/completion.h"
#include "flags/convert.h"
#include "flags/help.h"
#include "flags/word_stream.h"

namespace fathomly::flags {
namespace {

constexpr std::string_view kHelp = "help";
constexpr std::string_view kVersion = "version";
// Must equal the name in the constructor's list of hidden flags, or the reader would not stop
// there to collect the completion words.
constexpr std::string_view kCompletionBash = "completion-bash";

// One flag as read from the command line, before conversion.
struct Occurrence {
  // Points into the parser's flags_, so no flag may be added while a Reading is in use.
  const Flag* flag;
  std::string value;  // booleans: "true" or "false"
};

// Flags read before a syntax error stay in occurrences, which lets Parse still answer "--help-man
// --bogus" with the manual page.
struct Reading {
  std::vector<Occurrence> occurrences;
  std::optional<std::string> syntax_error;    // reading stopped here
  std::vector<std::string> completion_words;  // the words after --completion-bash
};

// substr cuts the count to the text's length, so a text shorter than the prefix simply compares
// unequal.
bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// The first character of text, whole even when it takes several bytes.
std::string_view FirstCharacter(std::string_view text) {
  if (text.empty()) return text;
  // The lead byte of a UTF-8 sequence tells its length: 0xC3, as in "é", is at least 0xC0 but
  // below 0xE0 and gives 2. ASCII and stray continuation bytes count as 1, and the min below keeps
  // a sequence cut off at the end of the text within bounds.
  const auto lead = static_cast<unsigned char>(text[0]);
  std::size_t length = 1;
  if (lead >= 0xF0) {
    length = 4;
  } else if (lead >= 0xE0) {
    length = 3;
  } else if (lead >= 0xC0) {
    length = 2;
  }
  return text.substr(0, std::min(length, text.size()));
}

std::string ExpectedArgument(std::string_view typed) {
  return "expected argument for flag '" + std::string(typed) + "'";
}

// Reads the value of a flag from the next word; it must not look like a flag.
std::optional<std::string> NextValue(WordStream& words, std::string_view typed,
                                     std::optional<std::string>& syntax_error) {
  if (auto error = words.ExpandAtCursor()) {
    syntax_error = std::move(error);
    return std::nullopt;
  }
  // The refused word is only peeked at, not taken. A lone "-" and a negative number such as "-5"
  // are refused too; a long flag gets them as "--name=-5", a short one with the value attached to
  // the letter.
  if (words.AtEnd() || StartsWith(words.Peek(), "-")) {
    syntax_error = ExpectedArgument(typed);
    return std::nullopt;
  }
  return words.Take();
}

class Reader {
 public:
  Reader(const Parser& parser, const std::vector<std::string>& args)
      : parser_(parser), words_(args) {}

  Reading Read() {
    while (!reading_.syntax_error) {
      if (auto error = words_.ExpandAtCursor()) {
        reading_.syntax_error = std::move(error);
        break;
      }
      if (words_.AtEnd()) break;
      // ReadLong and ReadShort get views into this local string, so it has to outlive their calls,
      // during which they may take further words from the stream.
      const std::string word = words_.Take();
      if (word == "--") {
        // Every later word is positional, and the system takes none.
        if (!words_.AtEnd()) reading_.syntax_error = "unexpected " + words_.Peek();
        break;
      }
      if (StartsWith(word, "--")) {
        ReadLong(std::string_view(word).substr(2));
      } else if (word.size() > 1 && word[0] == '-') {
        ReadShort(std::string_view(word).substr(1));
      } else {
        // Reached by plain words, by the empty word and by a lone "-", which is too short to name
        // a flag.
        reading_.syntax_error = "unexpected " + word;
      }
      // Asked after each flag, before the next word is read: the words being completed may be
      // unfinished or unknown flags and must not be parsed as this program's own.
      if (CompletionRequested()) {
        reading_.completion_words = words_.Rest();
        break;
      }
    }
    // Moves the result out, so Read may be called only once per Reader.
    return std::move(reading_);
  }

 private:
  // Looking at the last occurrence is enough because Read asks after each word.
  // "--no-completion-bash" is stored as "false" and reading goes on.
  bool CompletionRequested() const {
    return !reading_.occurrences.empty() &&
           reading_.occurrences.back().flag->name == kCompletionBash &&
           reading_.occurrences.back().value == "true";
  }

  void ReadLong(std::string_view body) {
    const std::size_t equals = body.find('=');
    // Without a '=' the position is npos and the whole body is the name. Only the first '='
    // splits, so "--a=b=c" gives the name "a" and the value "b=c".
    const std::string_view name = body.substr(0, equals);
    const std::string typed = "--" + std::string(name);
    bool on = true;
    // The exact name is tried first, so a flag whose own name starts with "no-" wins over the
    // negation of another. Negation works for booleans alone; for other kinds "--no-name" stays
    // unknown.
    const Flag* flag = parser_.FindLongFlag(name);
    if (flag == nullptr && StartsWith(name, "no-")) {
      const Flag* negated = parser_.FindLongFlag(name.substr(3));
      if (negated != nullptr && negated->kind == FlagKind::kBool) {
        flag = negated;
        on = false;
      }
    }
    if (flag == nullptr) {
      reading_.syntax_error = "unknown long flag '" + typed + "'";
      return;
    }
    if (flag->kind == FlagKind::kBool) {
      // Stored before the stray value is reported, so "--help-man=x" still prints the manual page,
      // while "--help=x" ends in the syntax error.
      reading_.occurrences.push_back({flag, on ? "true" : "false"});
      // A boolean takes no value: an attached one is a stray word.
      if (equals != std::string_view::npos) {
        reading_.syntax_error = "unexpected " + std::string(body.substr(equals + 1));
      }
      return;
    }
    // An attached value is taken as it is: it may be empty, as in "--name=", or start with a dash.
    if (equals != std::string_view::npos) {
      reading_.occurrences.push_back({flag, std::string(body.substr(equals + 1))});
      return;
    }
    if (auto value = NextValue(words_, typed, reading_.syntax_error)) {
      reading_.occurrences.push_back({flag, std::move(*value)});
    }
  }

  void ReadShort(std::string_view body) {
    const std::string_view letter = FirstCharacter(body);
    const std::string typed = "-" + std::string(letter);
    // A short name is a single char, so a letter of several bytes can't match; it is still cut out
    // whole to appear intact in the message.
    const Flag* flag = letter.size() == 1 ? parser_.FindShortFlag(letter[0]) : nullptr;
    if (flag == nullptr) {
      reading_.syntax_error = "unknown short flag '" + typed + "'";
      return;
    }
    const std::string_view rest = body.substr(letter.size());
    if (flag->kind == FlagKind::kBool) {
      reading_.occurrences.push_back({flag, "true"});
      // Short booleans can't be joined: with a boolean -a, "-ab" stores a and then reports
      // "unexpected b".
      if (!rest.empty()) reading_.syntax_error = "unexpected " + std::string(rest);
      return;
    }
    // Everything after the letter is the value, a '=' included: "-cfile" gives "file" and
    // "-c=file" gives "=file".
    if (!rest.empty()) {
      reading_.occurrences.push_back({flag, std::string(rest)});
      return;
    }
    if (auto value = NextValue(words_, typed, reading_.syntax_error)) {
      reading_.occurrences.push_back({flag, std::move(*value)});
    }
  }

  const Parser& parser_;
  WordStream words_;
  Reading reading_;
};

std::string Complaint(const std::string& name, const std::string& message) {
  return name + ": error: " + message + ", try --help\n";
}

Outcome Exit(Outcome outcome, int status) {
  outcome.exit = true;
  outcome.exit_status = status;
  return outcome;
}

// The output of a hidden flag that was read and switched on, if any.
std::optional<std::string> HiddenOutput(const Parser& parser, const Reading& reading,
                                        int help_width) {
  // The first switched-on hidden flag in command-line order decides. One whose name is not listed
  // here is passed over and the search goes on.
  for (const Occurrence& occurrence : reading.occurrences) {
    if (!occurrence.flag->hidden || occurrence.value != "true") continue;
    const std::string& name = occurrence.flag->name;
    if (name == "help-long") return HelpScreen(parser, help_width);
    if (name == "help-man") return ManPage(parser);
    if (name == kCompletionBash) return CompletionWords(parser, reading.completion_words);
    if (name == "completion-script-bash") return BashCompletionScript(parser.Name());
    if (name == "completion-script-zsh") return ZshCompletionScript(parser.Name());
  }
  return std::nullopt;
}

// The default's value: converted like a typed value, except that a list
// without a default is empty.
Result<FlagValue> DefaultValue(const Flag& flag) {
  // ConvertValue would turn the empty text into a list holding one empty string.
  if (flag.kind == FlagKind::kTextList && flag.default_text.empty()) {
    return FlagValue{std::vector<std::string>{}};
  }
  return ConvertValue(flag.kind, flag.default_text);
}

// The complaint about a value that is not one of the flag's choices, worded
// as Go's kingpin words it; none when the flag takes any text.
std::optional<std::string> ChoiceError(const Flag& flag, const std::string& value) {
  if (flag.choices.empty()) return std::nullopt;
  std::string listed;
  for (const std::string& choice : flag.choices) {
    // With the choices "text" and "json", the value "xml" passes through the whole loop and is
    // answered with "enum value must be one of text,json, got 'xml'".
    if (choice == value) return std::nullopt;
    listed += (listed.empty() ? "" : ",") + choice;
  }
  return "enum value must be one of " + listed + ", got '" + value + "'";
}

// Stores a value read from the command line: a list's first occurrence
// replaces its default and every later one adds to it.
void StoreGiven(Values& values, const Flag& flag, FlagValue value) {
  // Given tells a default from typed values, so it must be asked before MarkGiven below. With the
  // default "a", typing "b" and then "c" gives first {"b"}, then {"b", "c"}.
  if (flag.kind == FlagKind::kTextList && values.Given(flag.name)) {
    auto list = std::get<std::vector<std::string>>(values.Get(flag.name));
    for (std::string& item : std::get<std::vector<std::string>>(value)) {
      list.push_back(std::move(item));
    }
    value = std::move(list);
  }
  values.Set(flag.name, std::move(value));
  values.MarkGiven(flag.name);
}

// Whether the boolean flag of that name was read and switched on.
bool SwitchedOn(const Reading& reading, std::string_view name) {
  // One switched-on occurrence is enough, so "--help --no-help" still shows the help.
  for (const Occurrence& occurrence : reading.occurrences) {
    if (occurrence.flag->name == name && occurrence.value == "true") return true;
  }
  return false;
}

}  // namespace

// Values ------------------------------------------------------------------

const FlagValue& Values::Get(std::string_view name) const {
  // A name never set throws here; the typed getters below also throw std::bad_variant_access when
  // asked for another type than the flag's value has.
  const auto found = values_.find(name);
  if (found == values_.end()) throw std::out_of_range("undefined flag " + std::string(name));
  return found->second;
}

bool Values::Bool(std::string_view name) const { return std::get<bool>(Get(name)); }
const std::string& Values::Text(std::string_view name) const {
  return std::get<std::string>(Get(name));
}
std::chrono::nanoseconds Values::Duration(std::string_view name) const {
  return std::get<std::chrono::nanoseconds>(Get(name));
}
std::int64_t Values::Integer(std::string_view name) const {
  return std::get<std::int64_t>(Get(name));
}
const std::vector<std::string>& Values::TextList(std::string_view name) const {
  return std::get<std::vector<std::string>>(Get(name));
}
bool Values::Given(std::string_view name) const { return given_.contains(name); }
// Leaves the given mark alone, so defaults can be stored without looking typed.
void Values::Set(const std::string& name, FlagValue value) { values_[name] = std::move(value); }
void Values::MarkGiven(const std::string& name) { given_.insert(name); }

// Parser ------------------------------------------------------------------

Parser::Parser(std::string name) : name_(std::move(name)) {
  // Added first, so --help leads the help screen, which lists flags in the order they were added.
  AddFlag({.name = std::string(kHelp),
           .short_name = '\0',
           .kind = FlagKind::kBool,
           .default_text = "false",
           .help = "Show context-sensitive help (also try --help-long and --help-man).",
           .hidden = false});
  for (const char* hidden : {"help-long", "help-man", "completion-bash", "completion-script-bash",
                             "completion-script-zsh"}) {
    // HiddenOutput compares these names as text; renaming one here means renaming it there.
    AddFlag({.name = hidden,
             .short_name = '\0',
             .kind = FlagKind::kBool,
             .default_text = "false",
             .help = "",
             .hidden = true});
  }
}

// Names are not checked against those already added. They have to be unique, as the lookups return
// the first match.
void Parser::AddFlag(Flag flag) { flags_.push_back(std::move(flag)); }

void Parser::AddVersionFlag(std::string text) {
  // Parse answers --version only if this text is not empty, and adds the newline itself.
  version_text_ = std::move(text);
  AddFlag({.name = std::string(kVersion),
           .short_name = '\0',
           .kind = FlagKind::kBool,
           .default_text = "false",
           .help = "Show application version.",
           .hidden = false});
}

const Flag* Parser::FindLongFlag(std::string_view name) const {
  for (const Flag& flag : flags_) {
    if (flag.name == name) return &flag;
  }
  return nullptr;
}

const Flag* Parser::FindShortFlag(char letter) const {
  for (const Flag& flag : flags_) {
    // The first test keeps a '\0' letter from matching a flag without a short form.
    if (flag.short_name != '\0' && flag.short_name == letter) return &flag;
  }
  return nullptr;
}

Outcome Parser::Parse(const std::vector<std::string>& args, int help_width) const {
  const Reading reading = Reader(*this, args).Read();
  Outcome outcome;

  // Every flag gets its default before any typed value is stored, so Values::Get finds each of
  // them even if a bad value ends the next loop early.
  for (const Flag& flag : flags_) {
    auto value = DefaultValue(flag);
    // The defaults are the program's own texts; one that does not convert
    // is a programming error, not the user's.
    if (!value)
      throw std::logic_error("default of flag " + flag.name + ": " + value.error().message);
    outcome.values.Set(flag.name, std::move(*value));
  }

  // Kept for later instead of returned, since hidden output, a syntax error, help and the version
  // all come before it.
  std::optional<std::string> value_error;
  std::set<std::string, std::less<>> seen;
  for (const Occurrence& occurrence : reading.occurrences) {
    const Flag& flag = *occurrence.flag;
    // Both forms of a boolean share one name, so "--x --no-x" counts as a repetition too.
    if (!seen.insert(flag.name).second && flag.kind != FlagKind::kTextList) {
      value_error = "flag '" + flag.name + "' cannot be repeated";
      break;
    }
    auto value = ConvertValue(flag.kind, occurrence.value);
    if (!value) {
      value_error = value.error().message;
      break;
    }
    // Compares the text as typed, not the converted value; for a list, each occurrence is checked
    // by itself.
    if (auto refused = ChoiceError(flag, occurrence.value)) {
      value_error = std::move(refused);
      break;
    }
    StoreGiven(outcome.values, flag, std::move(*value));
  }

  // Zero or a negative width means the caller has none, and HelpWidth then falls back to the
  // terminal's width or 80.
  const int width = help_width > 0 ? help_width : HelpWidth();
  // Comes before the syntax error so that completion works on a command line that is still being
  // typed.
  if (auto hidden = HiddenOutput(*this, reading, width)) {
    outcome.standard_output = std::move(*hidden);
    return Exit(std::move(outcome), 0);
  }
  // Comes before help: "--help --bogus" fails with status 1 and shows no help screen.
  if (reading.syntax_error) {
    outcome.standard_error = Complaint(name_, *reading.syntax_error);
    return Exit(std::move(outcome), 1);
  }
  if (SwitchedOn(reading, kHelp)) {
    // Help goes to standard error although the status is 0; the hidden flags and the version write
    // to standard output.
    outcome.standard_error = HelpScreen(*this, width);
    return Exit(std::move(outcome), 0);
  }
  // Like help, a question about the program itself is answered even when a
  // value given with it would not convert.
  if (!version_text_.empty() && SwitchedOn(reading, kVersion)) {
    outcome.standard_output = version_text_ + "\n";
    return Exit(std::move(outcome), 0);
  }
  if (value_error) {
    outcome.standard_error = Complaint(name_, *value_error);
    return Exit(std::move(outcome), 1);
  }
  return outcome;
}

// Standard output is flushed before standard error is written, which keeps that order when both go
// to one terminal. Returns to the caller when the outcome does not ask for an exit.
void Finish(const Outcome& outcome) {
  std::fwrite(outcome.standard_output.data(), 1, outcome.standard_output.size(), stdout);
  std::fflush(stdout);
  std::fwrite(outcome.standard_error.data(), 1, outcome.standard_error.size(), stderr);
  std::fflush(stderr);
  if (outcome.exit) std::exit(outcome.exit_status);
}

}  // namespace fathomly::flags
