/*
 * Checks which words the shell is offered while a command line is being typed. Each case builds a
 * fresh parser with a text, an integer and a bool flag and hands it to CompletionWords with the
 * words typed so far, the last of which is still being written. The answer is one string with a
 * newline after each offer, or an empty string when there is nothing to offer.
 */
#include "flags/completion.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fathomly::flags {
namespace {

// The order of these calls matters: the expected lists name the flags in it, after the parser's
// own --help.
Parser SmallParser() {
  Parser parser("tool");
  parser.AddFlag({.name = "config.file",
                  .short_name = 'c',
                  .kind = FlagKind::kText,
                  .default_text = "x",
                  .help = "file",
                  .hidden = false});
  parser.AddFlag({.name = "rate",
                  .short_name = '\0',
                  .kind = FlagKind::kInteger,
                  .default_text = "1",
                  .help = "rate",
                  .hidden = false});
  parser.AddFlag({.name = "quiet",
                  .short_name = '\0',
                  .kind = FlagKind::kBool,
                  .default_text = "false",
                  .help = "quiet",
                  .hidden = false});
  return parser;
}

TEST(CompletionWords, OffersTheFlagsThatMayComeNext) {
  struct WordsCase {
    std::vector<std::string> words;
    std::string want;
  };
  // A flag counts as given in each of its spellings: in "--no-quiet --rate=3 -cfile" the negated,
  // the joined and the short form use up all three flags, so only --help is left.
  const WordsCase cases[] = {
      {{}, "--help\n--config.file\n--rate\n--quiet\n"},
      {{""}, "--help\n--config.file\n--rate\n--quiet\n"},
      {{"--"}, "--help\n--config.file\n--rate\n--quiet\n"},
      {{"--r"}, "--rate\n"},
      {{"--co"}, "--config.file\n"},
      {{"--x"}, ""},
      // Flags already given are not offered again.
      {{"--quiet", ""}, "--help\n--config.file\n--rate\n"},
      {{"--no-quiet", "--rate=3", "-cfile", ""}, "--help\n"},
      // After a flag that waits for its value the shell offers file names.
      {{"-c", ""}, ""},
      {{"--config.file", "/et"}, ""},
      {{"--rate", ""}, ""},
      {{"--rate=", ""}, "--help\n--config.file\n--quiet\n"},
      {{"--config.file=/et"}, ""},
      // No positional words exist.
      {{"word"}, ""},
  };
  for (const auto& c : cases) {
    std::string label;
    for (const auto& word : c.words) label += "[" + word + "]";
    EXPECT_EQ(CompletionWords(SmallParser(), c.words), c.want) << label;
  }
}

}  // namespace
}  // namespace fathomly::flags
