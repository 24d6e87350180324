#pragma once
// The command-line parser: flags with long and short forms, "--no-" for
// booleans, "--" ending the flags and "@file" arguments files. Parsing never
// ends the process itself: it returns an Outcome that says whether to go on
// or to exit with a status after printing; Finish() carries that out.

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "flags/flag.h"
#include "flags/manual.h"

namespace fathomly::flags {

// The value of every defined flag after parsing: the typed-in value, or the
// converted default.
class Values {
 public:
  bool Bool(std::string_view name) const;
  const std::string& Text(std::string_view name) const;
  std::chrono::nanoseconds Duration(std::string_view name) const;
  std::int64_t Integer(std::string_view name) const;
  const std::vector<std::string>& TextList(std::string_view name) const;
  // Whether the flag was given on the command line (not just defaulted).
  bool Given(std::string_view name) const;
  // The value whatever its kind; hold it with std::get of the flag's type.
  const FlagValue& Get(std::string_view name) const;

  void Set(const std::string& name, FlagValue value);
  void MarkGiven(const std::string& name);

 private:
  std::map<std::string, FlagValue, std::less<>> values_;
  std::set<std::string, std::less<>> given_;
};

struct Outcome {
  bool exit = false;  // when true, print and end the process with exit_status
  int exit_status = 0;
  std::string standard_output;
  std::string standard_error;
  Values values;
};

class Parser {
 public:
  // name: the program's file name, shown in help and complaints. The parser
  // defines "help" and its hidden flags itself.
  explicit Parser(std::string name);

  void AddFlag(Flag flag);

  // Adds the flag "version", which prints text and a newline on standard
  // output and ends the process with status 0. It takes its place among
  // the flags where it is added, like any other.
  void AddVersionFlag(std::string text);

  // What the manual page says beyond the flags.
  void SetManual(Manual manual) { manual_ = std::move(manual); }

  const std::string& Name() const { return name_; }
  const std::vector<Flag>& Flags() const { return flags_; }
  const Manual& GetManual() const { return manual_; }

  // nullptr when no flag has that name or letter.
  const Flag* FindLongFlag(std::string_view name) const;
  const Flag* FindShortFlag(char letter) const;

  // Parses the arguments after the program path. help_width is the width
  // the help screen is wrapped to; 0 means find it out (see HelpWidth).
  Outcome Parse(const std::vector<std::string>& args, int help_width = 0) const;

 private:
  std::string name_;
  std::vector<Flag> flags_;
  std::string version_text_;
  Manual manual_;
};

// Writes the outcome's texts (standard output, then standard error) and, when
// the outcome says so, ends the process with its status.
void Finish(const Outcome& outcome);

}  // namespace fathomly::flags
