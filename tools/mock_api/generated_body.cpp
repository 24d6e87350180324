#include "generated_body.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "report_data.h"

namespace fathomly::mock {
namespace {

using nlohmann::json;

constexpr std::string_view kIndexMark = "@INDEX@";

}  // namespace

GeneratedBody::GeneratedBody(std::string_view report, std::size_t bytes) {
  json answer = json::parse(DefaultBody(report, "", 1));
  json row = answer["data"].empty() ? json::object() : answer["data"][0];
  for (auto& [name, value] : row.items()) {
    if (value.is_string()) {
      value = value.get<std::string>() + "-" + std::string(kIndexMark);
      break;
    }
  }
  const std::string row_text = row.dump();
  const std::size_t mark = row_text.find(kIndexMark);
  indexed_ = mark != std::string::npos;
  row_before_ = row_text.substr(0, mark);
  if (indexed_) row_after_ = row_text.substr(mark + kIndexMark.size());
  head_ = R"({"data":[)";
  tail_ = R"(],"meta":)" + answer["meta"].dump() + "}";
  size_ = std::max(bytes, head_.size() + tail_.size());
}

std::string GeneratedBody::Next(std::size_t piece_bytes) {
  std::string piece;
  if (sent_ == 0) piece = head_;
  const std::size_t rows_end = size_ - tail_.size();
  while (!rows_done_ && piece.size() < piece_bytes) {
    std::string row = (rows_ > 0 ? "," : "") + row_before_;
    if (indexed_) row += std::to_string(rows_) + row_after_;
    if (sent_ + piece.size() + row.size() > rows_end) {
      rows_done_ = true;
      break;
    }
    piece += row;
    ++rows_;
  }
  if (rows_done_ && sent_ + piece.size() < size_) {
    const std::size_t room = rows_end - (sent_ + piece.size());
    piece.append(std::min(room, piece_bytes), ' ');
    if (sent_ + piece.size() == rows_end) piece += tail_;
  }
  sent_ += piece.size();
  return piece;
}

}  // namespace fathomly::mock
