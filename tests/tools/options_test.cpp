/*
 * Drives the option parser the way a tool's main would, through a small tool with one number, one
 * text and one switch. ToolParser registers handlers that store into its own options, builds an
 * argv from a case's words and returns what the handlers stored. Good command lines are compared
 * field by field; bad ones end the process, so they run as death tests that check the exit code
 * and the message.
 */
#include "common/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fathomly::tools {
namespace {

// The options of a small tool: a number, a text and a switch.
struct ToolOptions {
  long rows = 100;
  std::string path;
  bool quiet = false;
};

class ToolParser {
 public:
  // The handlers capture this, so those of a copied ToolParser would still write into the
  // original's options.
  ToolParser() {
    // std::stol throws for text without a number ("many") and for one too large for a long; both
    // are expected to end as "bad value for --rows".
    parser_.Value("--rows", [this](const std::string& value) { options_.rows = std::stol(value); });
    parser_.Value("--path", [this](const std::string& value) { options_.path = value; });
    parser_.Switch("--quiet", [this] { options_.quiet = true; });
  }

  ToolOptions Parse(std::vector<std::string> words) {
    words.insert(words.begin(), "fathomly-tool");
    std::vector<char*> argv;
    // These pointers reach into the strings of words, which must not be changed or resized from
    // here until Parse returns.
    for (std::string& word : words) argv.push_back(word.data());
    parser_.Parse(static_cast<int>(argv.size()), argv.data());
    return options_;
  }

  const OptionParser& parser() const { return parser_; }

 private:
  OptionParser parser_{"fathomly-tool", "fathomly-tool --rows N --path PATH --quiet"};
  ToolOptions options_;
};

TEST(OptionParser, ReadsValuesAndSwitchesInAnyOrder) {
  struct Case {
    const char* name;
    std::vector<std::string> words;
    long rows;
    std::string path;
    bool quiet;
  };
  const Case cases[] = {
      {"nothing", {}, 100, "", false},
      {"all", {"--rows", "7", "--path", "/tmp/x", "--quiet"}, 7, "/tmp/x", true},
      {"switch first", {"--quiet", "--rows", "-3"}, -3, "", true},
      {"value that looks like an option", {"--path", "--quiet"}, 100, "--quiet", false},
      {"last one wins", {"--rows", "1", "--rows", "2"}, 2, "", false},
  };
  for (const Case& c : cases) {
    // A new parser for each case, since options_ keeps what an earlier Parse stored: --quiet from
    // one case would still be set in the next.
    const ToolOptions options = ToolParser().Parse(c.words);
    EXPECT_EQ(options.rows, c.rows) << c.name;
    EXPECT_EQ(options.path, c.path) << c.name;
    EXPECT_EQ(options.quiet, c.quiet) << c.name;
  }
}

TEST(OptionParserDeathTest, EndsTheToolWithTheProblemAndTheUsage) {
  struct Case {
    const char* name;
    std::vector<std::string> words;
    const char* problem;
  };
  const Case cases[] = {
      {"no value", {"--rows"}, "--rows needs a value"},
      // The value is missing before the name is even looked at.
      {"unknown last word", {"--bogus"}, "--bogus needs a value"},
      {"unknown option", {"--bogus", "1"}, "unknown option --bogus"},
      {"not a number", {"--rows", "many"}, "bad value for --rows"},
      {"out of range", {"--rows", "99999999999999999999999"}, "bad value for --rows"},
  };
  for (const Case& c : cases) {
    // The statement runs in a child process and the pattern is matched against its standard error;
    // ^ and $ rule out output before or after the two lines.
    EXPECT_EXIT(ToolParser().Parse(c.words), ::testing::ExitedWithCode(2),
                "^fathomly-tool: " + std::string(c.problem) +
                    "\nusage: fathomly-tool --rows N --path PATH --quiet\n$")
        << c.name;
  }
}

TEST(OptionParserDeathTest, FailSaysAProblemOfTheToolsOwn) {
  const ToolParser tool;
  EXPECT_EXIT(tool.parser().Fail("--path is required"), ::testing::ExitedWithCode(2),
              "^fathomly-tool: --path is required\nusage: fathomly-tool --rows N --path PATH "
              "--quiet\n$");
}

}  // namespace
}  // namespace fathomly::tools
