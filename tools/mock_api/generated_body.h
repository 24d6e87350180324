#pragma once
// A report's answer of any size, made piece by piece as it is sent, so that
// the mock can answer with hundreds of megabytes without holding them.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace fathomly::mock {

// What the rows of a generated answer look like.
enum class RowShape {
  // The report's first row, the index appended to its first text: every row
  // is a series of its own.
  kDistinct,
  // "{}": a row without members, which decodes to empty labels.
  kEmpty,
  // The report's first row, unchanged: every row repeats the first.
  kRepeated,
  // The report's first row, its first text ending in 0xFF or 0xFE by turns:
  // the rows differ on the wire, but both bytes are no UTF-8 and decode to
  // the same U+FFFD.
  kAlikeAfterRepair,
};

// "distinct", "empty", "repeated" or "alike_after_repair"; nothing for any
// other name.
std::optional<RowShape> ParseRowShape(std::string_view name);

// The rows of a generated answer.
struct GeneratedRows {
  RowShape shape = RowShape::kDistinct;
  std::optional<std::size_t> max_rows;  // none: as many as the size holds
  // Bytes added to the first text of each row (not of kEmpty rows), so that
  // few rows make a large answer.
  std::size_t text_bytes = 0;
};

// Valid JSON (apart from the bytes of kAlikeAfterRepair) of exactly the size
// asked for (or of the report's smallest form, when that is larger):
// {"data":[...],"meta":{...}} whose rows are as `rows` says, and spaces
// before the closing bracket to make up the size. With rows.max_rows the
// rows stop there; without a size the body is then exactly as long as those
// rows need.
class GeneratedBody {
 public:
  GeneratedBody(std::string_view report, std::optional<std::size_t> bytes,
                const GeneratedRows& rows = {});

  std::size_t size() const { return size_; }

  // The next piece, about piece_bytes long; empty once the whole body was
  // handed out.
  std::string Next(std::size_t piece_bytes);

 private:
  // The text of row `index`, with the comma before it when it is not the first.
  std::string Row(std::size_t index) const;
  bool AllRowsMade() const { return max_rows_ && rows_ == *max_rows_; }

  RowShape shape_;
  std::optional<std::size_t> max_rows_;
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
