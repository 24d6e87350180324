#pragma once
// A flag declared once: its names and help, its typed default, and the member
// of the program's record its value goes to. A program lists its flags as a
// table of declarations; the parser is built from the table (AddDeclaredFlags)
// and the record is filled from what the parser read (ReadRecord), so that a
// new flag is one more row and nothing else names it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "flags/flag.h"
#include "flags/parser.h"

namespace fathomly::flags {

// The kind of flag a record member of type T is read as.
template <typename T>
constexpr FlagKind KindOf() {
  if constexpr (std::is_same_v<T, bool>) {
    return FlagKind::kBool;
  } else if constexpr (std::is_same_v<T, std::string>) {
    return FlagKind::kText;
  } else if constexpr (std::is_same_v<T, std::chrono::nanoseconds>) {
    return FlagKind::kDuration;
  } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
    return FlagKind::kTextList;
  } else {
    static_assert(std::is_same_v<T, std::int64_t>,
                  "a flag's value is a bool, std::string, std::chrono::nanoseconds, "
                  "std::int64_t or std::vector<std::string>");
    return FlagKind::kInteger;
  }
}

// A default as the help screen and the manual page show it, and as the
// parser converts it back: "false", the text itself, "1s", "40". A list's
// default is at most one value, its text ("" for none).
std::string DefaultText(bool value);
std::string DefaultText(const std::string& value);
std::string DefaultText(std::chrono::nanoseconds value);
std::string DefaultText(std::int64_t value);
std::string DefaultText(const std::vector<std::string>& value);

// What a declaration says about a flag beside its type, value and default.
struct FlagAbout {
  std::string name;        // long name, without dashes
  char short_name = '\0';  // '\0' when the flag has no short form
  std::string help;
  // A text flag's allowed values; empty: any text.
  std::vector<std::string> choices{};
};

template <typename Record>
class FlagDeclaration {
 public:
  // The flag whose value goes to record.*member, defaulting to
  // default_value; the member's type gives the flag's kind.
  template <typename T>
  FlagDeclaration(T Record::*member, FlagAbout about, std::type_identity_t<T> default_value)
      : flag_{.name = std::move(about.name),
              .short_name = about.short_name,
              .kind = KindOf<T>(),
              .default_text = DefaultText(default_value),
              .help = std::move(about.help),
              .hidden = false,
              .choices = std::move(about.choices)},
        default_value_(FlagValue{default_value}),
        store_([member, name = flag_.name](const Values& values, Record& record) {
          record.*member = std::get<T>(values.Get(name));
        }) {}

  // Also records in record.*given whether the flag was typed on the command
  // line rather than defaulted.
  FlagDeclaration&& MarkGivenIn(bool Record::*given) && {
    given_ = given;
    return std::move(*this);
  }

  const Flag& flag() const { return flag_; }
  const FlagValue& default_value() const { return default_value_; }
  void Store(const Values& values, Record& record) const {
    store_(values, record);
    if (given_ != nullptr) record.*given_ = values.Given(flag_.name);
  }

 private:
  Flag flag_;
  FlagValue default_value_;
  std::function<void(const Values&, Record&)> store_;  // writes the value to its member
  bool Record::*given_ = nullptr;
};

template <typename Record>
using FlagDeclarations = std::vector<FlagDeclaration<Record>>;

// Defines each declared flag in parser, in the table's order.
template <typename Record>
void AddDeclaredFlags(Parser& parser, const FlagDeclarations<Record>& declarations) {
  for (const FlagDeclaration<Record>& declaration : declarations) {
    parser.AddFlag(declaration.flag());
  }
}

// The record holding the value of every declared flag: the typed-in one, or
// the default.
template <typename Record>
Record ReadRecord(const FlagDeclarations<Record>& declarations, const Values& values) {
  Record record{};
  for (const FlagDeclaration<Record>& declaration : declarations) {
    declaration.Store(values, record);
  }
  return record;
}

// The record a command line that types no flag gives: every declared
// member holds its default.
template <typename Record>
Record DefaultRecord(const FlagDeclarations<Record>& declarations) {
  Values values;
  for (const FlagDeclaration<Record>& declaration : declarations) {
    values.Set(declaration.flag().name, declaration.default_value());
  }
  return ReadRecord(declarations, values);
}

}  // namespace fathomly::flags
