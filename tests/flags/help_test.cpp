// The help screen's layout and the manual page.

#include "flags/help.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "flags/parser.h"

namespace fathomly::flags {
namespace {

// Forms of 29 and 30 characters: the first is aligned, the second gets its
// help text on the next line.
Parser ToolParser() {
  // The count for name: "-n, --name=" takes 11 characters and the 16 letters in quotes take 18,
  // which makes 29. The default of file is one letter longer. Changing either default moves the
  // help column that the tests below rely on.
  Parser parser("tool");
  parser.AddFlag({.name = "name",
                  .short_name = 'n',
                  .kind = FlagKind::kText,
                  .default_text = "abcdefghijklmnop",
                  .help = "A name.",
                  .hidden = false});
  parser.AddFlag({.name = "file",
                  .short_name = 'f',
                  .kind = FlagKind::kText,
                  .default_text = "abcdefghijklmnopq",
                  .help = "A file.",
                  .hidden = false});
  parser.AddFlag({.name = "size",
                  .short_name = '\0',
                  .kind = FlagKind::kInteger,
                  .default_text = "5",
                  .help = "A size.",
                  .hidden = false});
  // The empty help text is deliberate input: its row must end right after the form, without
  // padding.
  parser.AddFlag({.name = "quiet",
                  .short_name = '\0',
                  .kind = FlagKind::kBool,
                  .default_text = "false",
                  .help = "",
                  .hidden = false});
  return parser;
}

TEST(HelpScreen, AlignsHelpTextsAndWrapsThem) {
  // Width 60 leaves 27 columns for help texts: the first line fills them.
  const std::string want =
      "usage: tool [<flags>]\n"
      "\n"
      "\n"
      "Flags:\n"
      "      --[no-]help                Show context-sensitive help\n"
      "                                 (also try --help-long and\n"
      "                                 --help-man).\n"
      "  -n, --name=\"abcdefghijklmnop\"  A name.\n"
      "  -f, --file=\"abcdefghijklmnopq\"  \n"
      "                                 A file.\n"
      "      --size=5                   A size.\n"
      "      --[no-]quiet\n"
      "\n";
  // Trailing blanks count in this comparison. The file row keeps its gap of two although its help
  // text moves to the next line.
  EXPECT_EQ(HelpScreen(ToolParser(), 60), want);
}

TEST(HelpScreen, WrapsToTheWidthWithoutLosingWords) {
  constexpr std::size_t kColumn = 33;  // indent 2, widest aligned form 29, gap 2
  const std::string help = "Show context-sensitive help (also try --help-long and --help-man).";
  // The help text has 66 characters, so at width 200 it fits on one line behind the 33 columns.
  // Width 36 leaves three columns and the widths from 20 down leave none, so there each word must
  // get a line of its own.
  const int widths[] = {200, 80, 50, 36, 20, 1, 0, -5};
  for (const int width : widths) {
    std::istringstream lines(HelpScreen(ToolParser(), width));
    std::string line;
    // Stops with the help row still in line, which is why the loop below handles a line before it
    // reads the next one.
    while (std::getline(lines, line) && line.rfind("      --[no-]help", 0) != 0) {
    }
    // The help row and its continuation lines hold the text, in order.
    std::string joined;
    do {
      // substr throws when the line is shorter than the column. Being strictly longer also means
      // that each row carries some text.
      ASSERT_GT(line.size(), kColumn) << width;
      const std::string text = line.substr(kColumn);
      // The size is cast because width can be negative: compared as unsigned, -5 would become a
      // huge number and no line would count as too long.
      if (static_cast<int>(line.size()) > width) {
        EXPECT_EQ(text.find(' '), std::string::npos) << width << ": only one word may overflow";
      }
      joined += (joined.empty() ? "" : " ") + text;
    } while (std::getline(lines, line) && line.rfind(std::string(kColumn, ' '), 0) == 0);
    // The loop ends at the first line that does not start with 33 blanks, here the row of -n.
    // Joining the pieces with single blanks must give back the original text, so a lost, doubled
    // or misplaced word shows up.
    EXPECT_EQ(joined, help) << width;
  }
}

TEST(HelpScreen, EscapesTheTextDefault) {
  Parser parser("tool");
  parser.AddFlag({.name = "path",
                  .short_name = '\0',
                  .kind = FlagKind::kText,
                  .default_text = "a\"b\\c\td",
                  .help = "p",
                  .hidden = false});
  // In the raw string the tab of the default appears as a backslash and a "t", so the default
  // stays on one line and can be told from blanks.
  EXPECT_NE(HelpScreen(parser, 80).find(R"(--path="a\"b\\c\td")"), std::string::npos);
}

TEST(HelpWidth, ComesFromColumnsWhenItIsAnInteger) {
  struct WidthCase {
    const char* columns;
    int want;
  };
  // A plus sign is accepted and a negative number is passed on as it is. HelpWidth does not clamp,
  // so HelpScreen has to cope with such widths, as the wrapping test above checks.
  const WidthCase cases[] = {{"120", 120}, {"+60", 60}, {"-3", -3}};
  for (const auto& c : cases) EXPECT_EQ(HelpWidth(c.columns), c.want) << c.columns;
  // Otherwise the terminal's width, and 80 when there is no terminal.
  if (!::isatty(2)) {
    // This runs only when standard error is not a terminal, since otherwise the result would
    // depend on the window the tests are run in.
    for (const char* columns : {"wide", "", "80x", "1.5"}) {
      EXPECT_EQ(HelpWidth(columns), 80) << columns;
    }
  }
}

// Runs the command through the shell and returns its standard output; callers add 2>&1 to get the
// messages as well. A pipe that cannot be opened gives an empty string, and the exit status is not
// passed on, so callers judge by the text alone.
std::string RunCommand(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char buffer[4096];
  // fread does not end the buffer with a null character, so the count says how much of it to
  // append.
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  ::pclose(pipe);
  return output;
}

TEST(ManPage, RendersWithManWithoutWarnings) {
  if (std::system("command -v man >/dev/null 2>&1 && command -v groff >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "man and groff are not installed";
  }
  const std::string path = ::testing::TempDir() + "flags_help_test.1";
  // The unnamed stream is destroyed at the end of this statement, which writes out and closes the
  // file before groff opens it.
  std::ofstream(path) << ManPage(ToolParser());
  // -z suppresses the formatted page and -ww turns on all warnings, so whatever is left in the
  // output is a complaint.
  const std::string warnings = RunCommand("groff -man -Tutf8 -ww -z " + path + " 2>&1");
  EXPECT_EQ(warnings, "");
  // MANWIDTH fixes the line length whatever the terminal, and MANPAGER=cat keeps man from waiting
  // in a pager.
  const std::string page = RunCommand("MANWIDTH=80 MANPAGER=cat man -l " + path + " 2>&1");
  for (const char* text :
       {"NAME", "tool", "SYNOPSIS", "OPTIONS", "--[no-]help", "-n, --name=\"abcdefghijklmnop\"",
        "A name.", "--size=5", "A size.", "--[no-]quiet"}) {
    EXPECT_NE(page.find(text), std::string::npos) << text << "\n" << page;
  }
  EXPECT_EQ(page.find("help-long\n       --[no-]help-long"), std::string::npos);
  EXPECT_EQ(page.find("completion"), std::string::npos) << "hidden flags are left out";
  std::remove(path.c_str());
}

// Covers a section with entries only and one with a paragraph before its entries. The text of
// TOOL_PATH holds a backslash and a hyphen, which both have a meaning in roff and must be escaped.
Manual ToolManual() {
  return {.summary = "does one thing",
          .date = "2026-01-02",
          .source = "tool 1.2.3",
          .description = {"The tool does one thing.", "It does it well."},
          .sections = {{.title = "ENVIRONMENT",
                        .paragraphs = {},
                        .entries = {{"TOOL_HOME", "Where the tool lives."},
                                    {"TOOL_PATH", "A back\\slash and a-hyphen."}}},
                       {.title = "FILES",
                        .paragraphs = {"Searched in this order."},
                        .entries = {{"./tool.conf", "The configuration."}}}}};
}

TEST(ManPage, WritesTheManualsSectionsAroundTheOptions) {
  Parser parser = ToolParser();
  parser.SetManual(ToolManual());
  const std::string page = ManPage(parser);
  // rfind with position 0 can match only at the very start, so this demands that the page begins
  // with the title line.
  EXPECT_EQ(page.rfind(".TH \"TOOL\" 1 \"2026-01-02\" \"tool 1.2.3\" \"User Commands\"\n", 0), 0u)
      << page;
  EXPECT_NE(page.find(".SH NAME\ntool \\- does one thing\n"), std::string::npos) << page;
  EXPECT_NE(page.find(".SH DESCRIPTION\nThe tool does one thing.\n.PP\nIt does it well.\n"),
            std::string::npos)
      << page;
  // "\e" prints a backslash and "\-" a plain minus sign. The entry's name is set in bold and the
  // font is switched back after it.
  EXPECT_NE(page.find(".TP\n\\fBTOOL_PATH\\fR\nA back\\eslash and a\\-hyphen.\n"),
            std::string::npos)
      << page;
  // Zero works as the start because the title line comes before the first heading, so no heading
  // can be found at 0.
  std::size_t previous = 0;
  for (const char* heading : {".SH NAME", ".SH SYNOPSIS", ".SH DESCRIPTION", ".SH OPTIONS",
                              ".SH ENVIRONMENT", ".SH FILES"}) {
    const std::size_t at = page.find(heading);
    ASSERT_NE(at, std::string::npos) << heading;
    EXPECT_GT(at, previous) << heading << " is out of order";
    previous = at;
  }
}

TEST(ManPage, WithoutAManualHasNoDescription) {
  const std::string page = ManPage(ToolParser());
  // The missing date and source stay as empty quoted arguments, which keeps "User Commands" in the
  // fifth place of .TH.
  EXPECT_EQ(page.rfind(".TH \"TOOL\" 1 \"\" \"\" \"User Commands\"\n", 0), 0u) << page;
  EXPECT_NE(page.find(".SH NAME\ntool\n"), std::string::npos) << page;
  EXPECT_EQ(page.find("DESCRIPTION"), std::string::npos) << page;
}

TEST(ManPage, ManualRendersWithManWithoutWarnings) {
  if (std::system("command -v man >/dev/null 2>&1 && command -v groff >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "man and groff are not installed";
  }
  Parser parser = ToolParser();
  parser.SetManual(ToolManual());
  // The file name differs from that of the other rendering test, so the two do not overwrite each
  // other's page when run side by side.
  const std::string path = ::testing::TempDir() + "flags_help_manual_test.1";
  std::ofstream(path) << ManPage(parser);
  EXPECT_EQ(RunCommand("groff -man -Tutf8 -ww -z " + path + " 2>&1"), "");
  const std::string page = RunCommand("MANWIDTH=80 MANPAGER=cat man -l " + path + " 2>&1");
  // These are the texts as a reader sees them: the escapes written for roff must have turned back
  // into a plain backslash and hyphen.
  for (const char* text : {"tool - does one thing", "DESCRIPTION", "It does it well.",
                           "ENVIRONMENT", "TOOL_HOME", "A back\\slash and a-hyphen.", "FILES",
                           "./tool.conf", "Searched in this order.", "tool 1.2.3", "2026-01-02"}) {
    EXPECT_NE(page.find(text), std::string::npos) << text << "\n" << page;
  }
  std::remove(path.c_str());
}

}  // namespace
}  // namespace fathomly::flags
