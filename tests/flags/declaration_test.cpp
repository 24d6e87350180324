// Flags declared once: the parser's flags come from the declarations, and
// the record is filled from what the parser read, defaults included.

#include "flags/declaration.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "flags/convert.h"
#include "flags/help.h"

namespace fathomly::flags {
namespace {

using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// Every member starts from zero, so that a value the record holds after
// ReadRecord can only have come from a declaration.
struct Settings {
  std::string file;
  // No flag carries this name: MarkGivenIn on the file flag fills it. It tells a typed value from
  // the default, even when the typed value is empty.
  bool file_given = false;
  bool quiet = false;
  bool loud = false;
  // The braces are needed for a zero start: a duration that is only default-initialized holds an
  // indeterminate count.
  nanoseconds every{};
  std::int64_t size = 0;
};

// The one table that both the parser and ReadRecord work from. It is built anew on each call with
// the same contents, so the copy that defined the flags and the copy that later reads the values
// agree on names and types. The defaults are chosen to differ from the zero values in Settings
// wherever they can: only quiet declares the value its member already has, and loud covers the
// other bool default.
FlagDeclarations<Settings> SettingsFlags() {
  return {
      FlagDeclaration(&Settings::file, {.name = "file", .short_name = 'f', .help = "A file."},
                      "a b")
          .MarkGivenIn(&Settings::file_given),
      FlagDeclaration(&Settings::quiet, {.name = "quiet", .help = "Say less."}, false),
      FlagDeclaration(&Settings::loud, {.name = "loud", .help = "Say more."}, true),
      FlagDeclaration(&Settings::every, {.name = "every", .help = "How often."}, minutes{90}),
      FlagDeclaration(&Settings::size, {.name = "size", .help = "How many."}, -7),
  };
}

Parser SettingsParser() {
  Parser parser("tool");
  AddDeclaredFlags(parser, SettingsFlags());
  return parser;
}

Settings Read(const std::vector<std::string>& args) {
  const Outcome outcome = SettingsParser().Parse(args, 80);
  EXPECT_FALSE(outcome.exit) << outcome.standard_error;
  return ReadRecord(SettingsFlags(), outcome.values);
}

TEST(FlagDeclaration, DefinesTheFlagItsTypeAndDefaultSay) {
  struct FlagCase {
    std::string name;
    char short_name;
    FlagKind kind;
    std::string default_text;
    std::string help;
  };
  // The declarations state no kind; it follows from the type of the member. The default is turned
  // into text as well, so minutes{90} is expected as "1h30m0s" and -7 as "-7".
  const FlagCase want[] = {
      {"file", 'f', FlagKind::kText, "a b", "A file."},
      {"quiet", '\0', FlagKind::kBool, "false", "Say less."},
      {"loud", '\0', FlagKind::kBool, "true", "Say more."},
      {"every", '\0', FlagKind::kDuration, "1h30m0s", "How often."},
      {"size", '\0', FlagKind::kInteger, "-7", "How many."},
  };
  const FlagDeclarations<Settings> declarations = SettingsFlags();
  // The loop below indexes both tables with the same counter, so their sizes must be equal before
  // it starts.
  ASSERT_EQ(declarations.size(), std::size(want));
  for (std::size_t i = 0; i < declarations.size(); ++i) {
    const Flag& got = declarations[i].flag();
    EXPECT_EQ(got.name, want[i].name);
    EXPECT_EQ(got.short_name, want[i].short_name) << want[i].name;
    EXPECT_EQ(got.kind, want[i].kind) << want[i].name;
    EXPECT_EQ(got.default_text, want[i].default_text) << want[i].name;
    EXPECT_EQ(got.help, want[i].help) << want[i].name;
    EXPECT_FALSE(got.hidden) << want[i].name;
  }
  // The parser shows them after its own "help", in the table's order.
  const std::string screen = HelpScreen(SettingsParser(), 80);
  const std::string forms[] = {"--[no-]help", "-f, --file=\"a b\"", "--[no-]quiet",
                               "--[no-]loud", "--every=1h30m0s",    "--size=-7"};
  // Each search starts behind the previous match, so a form that is on the screen but in the wrong
  // place is reported as missing.
  std::size_t from = 0;
  for (const std::string& form : forms) {
    const std::size_t at = screen.find(form, from);
    ASSERT_NE(at, std::string::npos) << form << " in\n" << screen;
    from = at + form.size();
  }
}

TEST(ReadRecord, FillsEveryDeclaredMemberWithItsValueOrDefault) {
  struct RecordCase {
    std::vector<std::string> args;
    Settings want;
  };
  // The wanted records list file, file_given, quiet, loud, every and size by position. "--file="
  // gives an empty text and still sets file_given. "--every=1.5s" becomes 1500 milliseconds, and
  // "--size 2.9", with its value in a word of its own, is cut to 2.
  const RecordCase cases[] = {
      // Nothing typed: every member holds its declared default, converted
      // back from the text the help screen shows.
      {{}, {"a b", false, false, true, minutes{90}, -7}},
      {{"-fx.yaml"}, {"x.yaml", true, false, true, minutes{90}, -7}},
      {{"--file="}, {"", true, false, true, minutes{90}, -7}},
      {{"--quiet", "--no-loud"}, {"a b", false, true, false, minutes{90}, -7}},
      {{"--every=1.5s", "--size", "2.9"}, {"a b", false, false, true, milliseconds{1500}, 2}},
  };
  for (const RecordCase& c : cases) {
    // The brackets keep the borders between arguments visible in a failure message.
    std::string label;
    for (const std::string& arg : c.args) label += "[" + arg + "]";
    const Settings got = Read(c.args);
    EXPECT_EQ(got.file, c.want.file) << label;
    EXPECT_EQ(got.file_given, c.want.file_given) << label;
    EXPECT_EQ(got.quiet, c.want.quiet) << label;
    EXPECT_EQ(got.loud, c.want.loud) << label;
    EXPECT_EQ(got.every, c.want.every) << label;
    EXPECT_EQ(got.size, c.want.size) << label;
  }
}

// Compares two routes to the defaults: DefaultRecord, which gets no command line, and a parse of
// an empty one. The literal values are checked too, because two routes that were wrong in the same
// way would still agree.
TEST(DefaultRecord, HoldsWhatACommandLineWithoutFlagsGives) {
  const Settings defaults = DefaultRecord(SettingsFlags());
  const Settings parsed = Read({});
  EXPECT_EQ(defaults.file, "a b");
  EXPECT_EQ(defaults.file, parsed.file);
  EXPECT_FALSE(defaults.file_given);
  EXPECT_EQ(defaults.quiet, parsed.quiet);
  EXPECT_TRUE(defaults.loud);
  EXPECT_EQ(defaults.loud, parsed.loud);
  EXPECT_EQ(defaults.every, minutes{90});
  EXPECT_EQ(defaults.every, parsed.every);
  EXPECT_EQ(defaults.size, -7);
  EXPECT_EQ(defaults.size, parsed.size);
}

TEST(DefaultText, ConvertsBackToTheSameValue) {
  // The parser converts the default's text like a typed value: what the
  // declaration says must come back unchanged.
  const nanoseconds durations[] = {nanoseconds{0},     nanoseconds{1},    milliseconds{1500},
                                   seconds{1},         minutes{90},       -seconds{3},
                                   nanoseconds::max(), nanoseconds::min()};
  // The list ends with the extremes of the type. The smallest duration has no positive counterpart
  // in 64 bits, so reading its digits as a positive number and negating afterwards would overflow.
  for (const nanoseconds duration : durations) {
    const auto back = ConvertValue(FlagKind::kDuration, DefaultText(duration));
    // The streamed message is evaluated only when the assertion fails, so error() is not asked of
    // a result that holds a value.
    ASSERT_TRUE(back) << DefaultText(duration) << ": " << back.error().message;
    EXPECT_EQ(std::get<nanoseconds>(*back), duration) << DefaultText(duration);
  }
  // Integers are read as decimal floating-point text, so a default is
  // exact up to 2^53.
  const std::int64_t integers[] = {0, 40, -1, std::int64_t{1} << 53, -(std::int64_t{1} << 53)};
  // 2^53 is 9007199254740992. The next integer, 2^53 + 1, has no double of its own and would come
  // back as 2^53, so the list stops here on both sides of zero.
  for (const std::int64_t integer : integers) {
    const auto back = ConvertValue(FlagKind::kInteger, DefaultText(integer));
    ASSERT_TRUE(back) << DefaultText(integer) << ": " << back.error().message;
    EXPECT_EQ(std::get<std::int64_t>(*back), integer) << DefaultText(integer);
  }
  for (const bool on : {false, true}) {
    const auto back = ConvertValue(FlagKind::kBool, DefaultText(on));
    ASSERT_TRUE(back);
    EXPECT_EQ(std::get<bool>(*back), on);
  }
}

}  // namespace
}  // namespace fathomly::flags

namespace fathomly::flags {
namespace {

// A repeatable list and a text of fixed choices, as kingpin's Strings() and
// Enum() read and show them.
struct Listening {
  std::vector<std::string> addresses;
  std::vector<std::string> none_by_default;
  std::string level;
};

// The two vector flags may be typed repeatedly and collect their values, while level takes a
// single value that must be one of its choices. The second list has an empty default, to show that
// no element is made up for it.
FlagDeclarations<Listening> ListeningFlags() {
  return {
      FlagDeclaration(&Listening::addresses, {.name = "address", .help = "Where."},
                      std::vector<std::string>{":80"}),
      FlagDeclaration(&Listening::none_by_default, {.name = "extra", .help = "More."},
                      std::vector<std::string>{}),
      FlagDeclaration(&Listening::level,
                      {.name = "level", .help = "How much.", .choices = {"low", "high"}},
                      std::string("low")),
  };
}

Parser ListeningParser() {
  Parser parser("tool");
  AddDeclaredFlags(parser, ListeningFlags());
  return parser;
}

TEST(ListAndChoiceFlags, ReadShowAndRefuseAsKingpinDoes) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> addresses;
    std::vector<std::string> extra;
    std::string level;
  };
  // In the longest case --address is typed three times with --extra in between. The values stay in
  // typing order and the repeated "a:1" is kept, so the list is neither sorted nor freed of
  // duplicates.
  const Case cases[] = {
      {{}, {":80"}, {}, "low"},
      // The first typed value replaces the default; later ones add to it.
      {{"--address=a:1"}, {"a:1"}, {}, "low"},
      {{"--address=a:1", "--address", "b:2", "--extra=x", "--address=a:1"},
       {"a:1", "b:2", "a:1"},
       {"x"},
       "low"},
      {{"--level=high"}, {":80"}, {}, "high"},
  };
  for (const Case& c : cases) {
    const Outcome outcome = ListeningParser().Parse(c.args, 80);
    ASSERT_FALSE(outcome.exit) << outcome.standard_error;
    const Listening got = ReadRecord(ListeningFlags(), outcome.values);
    EXPECT_EQ(got.addresses, c.addresses);
    EXPECT_EQ(got.none_by_default, c.extra);
    EXPECT_EQ(got.level, c.level);
    // The expected answer is derived from the result: a list other than the default must have been
    // typed. This holds as long as no case types ":80" itself.
    EXPECT_EQ(outcome.values.Given("address"), c.addresses != std::vector<std::string>{":80"});
  }
  const Listening defaults = DefaultRecord(ListeningFlags());
  EXPECT_EQ(defaults.addresses, std::vector<std::string>{":80"});
  EXPECT_TRUE(defaults.none_by_default.empty());

  // Both values in the second case are valid choices and the first equals the default, so the
  // repetition alone is what gets it refused.
  const std::pair<std::vector<std::string>, std::string> refused[] = {
      {{"--level=medium"},
       "tool: error: enum value must be one of low,high, got 'medium', try --help\n"},
      {{"--level=low", "--level=high"},
       "tool: error: flag 'level' cannot be repeated, try --help\n"},
  };
  for (const auto& [args, complaint] : refused) {
    const Outcome outcome = ListeningParser().Parse(args, 80);
    EXPECT_TRUE(outcome.exit);
    EXPECT_EQ(outcome.exit_status, 1);
    EXPECT_EQ(outcome.standard_error, complaint);
  }

  // A list shows its default bare with "..." after it, a choice bare.
  const std::string screen = HelpScreen(ListeningParser(), 80);
  // The two blanks at the end belong to the match: they show that nothing else follows the form
  // before the gap to the help text. For level this rules out both quotes and "...".
  EXPECT_NE(screen.find("    --address=:80 ...  "), std::string::npos) << screen;
  EXPECT_NE(screen.find("    --level=low  "), std::string::npos) << screen;
}

}  // namespace
}  // namespace fathomly::flags
