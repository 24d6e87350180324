#pragma once
// A report's answer of any size, made piece by piece as it is sent, so that
// the mock can answer with hundreds of megabytes without holding them.

#include <cstddef>
#include <string>
#include <string_view>

namespace fathomly::mock {

// Valid JSON of exactly the size asked for (or of the report's smallest
// form, when that is larger): {"data":[...],"meta":{...}} whose rows are the
// report's first row, each with the index appended to its first text so that
// every row is a series of its own, and spaces before the closing bracket to
// make up the size.
class GeneratedBody {
 public:
  GeneratedBody(std::string_view report, std::size_t bytes);

  std::size_t size() const { return size_; }

  // The next piece, about piece_bytes long; empty once the whole body was
  // handed out.
  std::string Next(std::size_t piece_bytes);

 private:
  std::string head_;        // {"data":[
  std::string row_before_;  // a row up to where its index goes
  std::string row_after_;   // the row after its index
  bool indexed_ = false;    // false: the row has no text, every row is alike
  std::string tail_;        // ],"meta":{...}}
  std::size_t size_ = 0;
  std::size_t sent_ = 0;
  std::size_t rows_ = 0;
  bool rows_done_ = false;
};

}  // namespace fathomly::mock
