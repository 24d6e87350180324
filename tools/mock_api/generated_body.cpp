/*
 * Makes a report's JSON answer as text, a piece at a time. The constructor turns one sample row
 * into a template, split where the index goes, and fixes the total size. Next then joins rows from
 * that template, filler spaces and the closing part until that many bytes are out; its counters
 * only move forward, so an object serves one answer.
 */
#include "generated_body.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "report_data.h"

namespace fathomly::mock {
namespace {

using nlohmann::json;

constexpr std::string_view kIndexMark = "@INDEX@";

}  // namespace

std::optional<RowShape> ParseRowShape(std::string_view name) {
  if (name == "distinct") return RowShape::kDistinct;
  if (name == "empty") return RowShape::kEmpty;
  if (name == "repeated") return RowShape::kRepeated;
  if (name == "alike_after_repair") return RowShape::kAlikeAfterRepair;
  return std::nullopt;
}

GeneratedBody::GeneratedBody(std::string_view report, std::optional<std::size_t> bytes,
                             const GeneratedRows& rows)
    : shape_(rows.shape), max_rows_(rows.max_rows) {
  json answer = json::parse(DefaultBody(report, "", "", 1));
  json row = answer["data"].empty() ? json::object() : answer["data"][0];
  for (auto& [name, value] : row.items()) {
    if (value.is_string()) {
      // Members come in key order, so the first text is the first by name. With the text "a" and
      // text_bytes 3, distinct rows read "attt-0", "attt-1" and so on.
      value = value.get<std::string>() + std::string(rows.text_bytes, 't') + "-" +
              std::string(kIndexMark);
      break;
    }
  }
  const std::string row_text = shape_ == RowShape::kEmpty ? "{}" : row.dump();
  const std::size_t mark = row_text.find(kIndexMark);
  indexed_ = mark != std::string::npos;
  // Without a mark, find gave npos and substr takes the whole row.
  row_before_ = row_text.substr(0, mark);
  if (indexed_) row_after_ = row_text.substr(mark + kIndexMark.size());
  head_ = R"({"data":[)";
  tail_ = R"(],"meta":)" + answer["meta"].dump() + "}";
  if (bytes) {
    size_ = std::max(*bytes, head_.size() + tail_.size());
  } else {
    size_ = head_.size() + tail_.size();
    for (std::size_t i = 0; i < max_rows_.value_or(0); ++i) size_ += Row(i).size();
  }
}

std::string GeneratedBody::Row(std::size_t index) const {
  std::string row = (index > 0 ? "," : "") + row_before_;
  if (!indexed_) return row;
  switch (shape_) {
    case RowShape::kDistinct:
      row += std::to_string(index);
      break;
    case RowShape::kAlikeAfterRepair:
      // Put in after dump(), which throws on bytes that are not UTF-8.
      row += index % 2 == 0 ? '\xFF' : '\xFE';
      break;
    case RowShape::kEmpty:
    case RowShape::kRepeated:
      row += "0";
      break;
  }
  return row + row_after_;
}

std::string GeneratedBody::Next(std::size_t piece_bytes) {
  std::string piece;
  if (sent_ == 0) piece = head_;
  const std::size_t rows_end = size_ - tail_.size();
  while (!rows_done_ && piece.size() < piece_bytes) {
    const std::string row = Row(rows_);
    // The first row that does not fit ends the rows for good.
    if (AllRowsMade() || sent_ + piece.size() + row.size() > rows_end) {
      rows_done_ = true;
      break;
    }
    piece += row;
    ++rows_;
  }
  if (rows_done_ && sent_ + piece.size() < size_) {
    const std::size_t room = rows_end - (sent_ + piece.size());
    piece.append(std::min(room, piece_bytes), ' ');
    // The tail goes out in the call that reaches rows_end; sent_ then equals size_ and later calls
    // return an empty piece.
    if (sent_ + piece.size() == rows_end) piece += tail_;
  }
  sent_ += piece.size();
  return piece;
}

}  // namespace fathomly::mock
