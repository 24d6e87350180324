#pragma once
// The words of a command line, read from left to right, with "@file" words
// replaced by the words of their arguments file when the reader reaches them.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace fathomly::flags {

class WordStream {
 public:
  explicit WordStream(std::vector<std::string> args);

  // Replaces an "@file" word at the cursor by the file's words. Words that
  // came from a file are not expanded again, so files cannot include each
  // other in a loop. Returns the complaint when the file cannot be expanded.
  std::optional<std::string> ExpandAtCursor();

  bool AtEnd() const { return cursor_ >= words_.size(); }
  const std::string& Peek() const { return words_[cursor_].text; }
  std::string Take() { return words_[cursor_++].text; }
  // The words from the cursor on, as they stand.
  std::vector<std::string> Rest() const;

 private:
  struct Word {
    std::string text;
    bool from_file = false;
  };
  std::vector<Word> words_;
  std::size_t cursor_ = 0;
};

}  // namespace fathomly::flags
