#pragma once
// One flag of the command line: its names, the kind of value it takes, its
// default (kept as text and converted like a typed value) and its help text.

#include <chrono>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace fathomly::flags {

enum class FlagKind {
  kBool,      // no value; "--name" on, "--no-name" off
  kText,      // taken unchanged
  kDuration,  // duration text, "d" and "w" allowed
  kInteger,   // decimal floating-point text cut toward zero
  kTextList,  // taken unchanged; repeatable, each occurrence adds one value
};

struct Flag {
  std::string name;        // long name, without dashes
  char short_name = '\0';  // '\0' when the flag has no short form
  FlagKind kind = FlagKind::kBool;
  std::string default_text;  // "" for booleans means off
  std::string help;
  bool hidden = false;  // left out of the help screen, the manual page and completion
  // The values a text flag takes, as its help lists them; empty: any text.
  std::vector<std::string> choices{};
};

using FlagValue = std::variant<bool, std::string, std::chrono::nanoseconds, std::int64_t,
                               std::vector<std::string>>;

}  // namespace fathomly::flags
