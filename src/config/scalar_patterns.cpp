#include "config/scalar_patterns.h"

#include <cstddef>

#include "utils/ascii.h"

namespace fathomly::config {
namespace {

// Reads a text from the front. No element of either pattern that can follow
// a run of digits starts with a digit, so taking the whole run and checking
// its length matches what the patterns' repetitions match.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}

  bool AtEnd() const { return at_ == text_.size(); }
  bool Peek(char c) const { return !AtEnd() && text_[at_] == c; }

  // Takes one character when it is c.
  bool Take(char c) {
    if (!Peek(c)) return false;
    ++at_;
    return true;
  }
  bool TakeOneOf(std::string_view choices) {
    if (AtEnd() || choices.find(text_[at_]) == std::string_view::npos) return false;
    ++at_;
    return true;
  }
  // Takes every digit in a row; returns how many.
  std::size_t TakeDigits() {
    const std::size_t start = at_;
    while (!AtEnd() && utils::IsDigit(text_[at_])) ++at_;
    return at_ - start;
  }
  bool TakeDigits(std::size_t at_least, std::size_t at_most) {
    const std::size_t count = TakeDigits();
    return count >= at_least && count <= at_most;
  }
  // Takes every blank (space or tab) in a row; returns how many.
  std::size_t TakeBlanks() {
    std::size_t count = 0;
    while (TakeOneOf(" \t")) ++count;
    return count;
  }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
};

// (Z|[-+][0-9]{1,2}(:[0-9]{2})?)
bool TakeZone(Cursor& in) {
  if (in.Take('Z')) return true;
  if (!in.TakeOneOf("-+") || !in.TakeDigits(1, 2)) return false;
  return !in.Take(':') || in.TakeDigits(2, 2);
}

}  // namespace

bool LooksLikeFloat(std::string_view text) {
  Cursor in(text);
  in.TakeOneOf("-+");
  if (in.Take('.')) {
    if (in.TakeDigits() == 0) return false;
  } else {
    if (in.TakeDigits() == 0) return false;
    if (in.Take('.')) in.TakeDigits();
  }
  if (in.TakeOneOf("eE")) {
    in.TakeOneOf("-+");
    if (in.TakeDigits() == 0) return false;
  }
  return in.AtEnd();
}

bool LooksLikeTimestamp(std::string_view text) {
  Cursor in(text);
  if (!in.TakeDigits(4, 4) || !in.Take('-') || !in.TakeDigits(1, 2) || !in.Take('-') ||
      !in.TakeDigits(1, 2)) {
    return false;
  }
  if (in.AtEnd()) return true;
  if (!in.TakeOneOf("Tt") && in.TakeBlanks() == 0) return false;
  if (!in.TakeDigits(1, 2) || !in.Take(':') || !in.TakeDigits(1, 2) || !in.Take(':') ||
      !in.TakeDigits(1, 2)) {
    return false;
  }
  if (in.Take('.')) in.TakeDigits();
  if (in.AtEnd()) return true;
  in.TakeBlanks();
  return TakeZone(in) && in.AtEnd();
}

}  // namespace fathomly::config
