/*
 * Keeps the words in one vector with a cursor and swaps an "@file" word for the file's words in
 * place, so that reading runs straight on through them. Peek and Take neither expand nor check for
 * the end, so AtEnd and ExpandAtCursor come before them.
 */
#include "flags/word_stream.h"

#include <iterator>

#include "flags/arguments_file.h"

namespace fathomly::flags {

WordStream::WordStream(std::vector<std::string> args) {
  words_.reserve(args.size());
  for (auto& arg : args) words_.push_back(Word{std::move(arg), false});
}

std::optional<std::string> WordStream::ExpandAtCursor() {
  // An empty file leaves the next word at the cursor, which may be another
  // "@file" word of the command line.
  while (!AtEnd()) {
    const Word& word = words_[cursor_];
    if (word.from_file || word.text.empty() || word.text[0] != '@') return std::nullopt;
    if (word.text.size() == 1) return "expected @ file to expand arguments from";

    auto file_words = ReadArgumentsFile(word.text.substr(1));
    if (!file_words) return file_words.error().message;
    std::vector<Word> expanded;
    expanded.reserve(file_words->size());
    for (auto& text : *file_words) expanded.push_back(Word{std::move(text), true});
    // The cursor stays put: at 1, the words x @f y become x a b y, and the next pass stops at a,
    // which is marked from_file. The erase invalidates `word`, so nothing below may use it.
    const auto after = words_.erase(words_.begin() + static_cast<std::ptrdiff_t>(cursor_));
    words_.insert(after, std::make_move_iterator(expanded.begin()),
                  std::make_move_iterator(expanded.end()));
  }
  return std::nullopt;
}

std::vector<std::string> WordStream::Rest() const {
  std::vector<std::string> rest;
  for (std::size_t i = cursor_; i < words_.size(); ++i) rest.push_back(words_[i].text);
  return rest;
}

}  // namespace fathomly::flags
