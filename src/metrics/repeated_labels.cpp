#include "metrics/repeated_labels.h"

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <unordered_map>

#include "prom/quote.h"

namespace fathomly::metrics {
namespace {

bool IsContinuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// The start of text, cut to kShownLabelBytes without splitting a UTF-8
// sequence (at most three continuation bytes are backed off).
std::string_view Shown(std::string_view text) {
  if (text.size() <= kShownLabelBytes) return text;
  std::size_t end = kShownLabelBytes;
  for (int step = 0; step < 3 && IsContinuation(text[end]); ++step) --end;
  if (IsContinuation(text[end])) end = kShownLabelBytes;
  return text.substr(0, end);
}

// The label values as one key; each is prefixed with its length, so that no
// two different rows share a key whatever bytes their texts hold.
std::string LabelKey(const api::Row& row) {
  std::string key;
  for (const std::string& value : row.labels) {
    key += std::to_string(value.size());
    key += ':';
    key += value;
  }
  return key;
}

// label="value" label="value" ..., in the order of the report's fields.
std::string LabelText(const api::ReportDefinition& report, const api::Row& row) {
  std::string text;
  for (std::size_t i = 0; i < report.fields.size() && i < row.labels.size(); ++i) {
    if (i > 0) text += ' ';
    text += report.fields[i].label;
    text += '=';
    text += prom::QuoteText(Shown(row.labels[i]));
    if (row.labels[i].size() > kShownLabelBytes) text += "...";
  }
  return text;
}

}  // namespace

Status CheckDistinctLabels(const api::ReportDefinition& report, const api::Rows& rows) {
  std::unordered_map<std::string, std::size_t> first_row_of;
  first_row_of.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto [earlier, added] = first_row_of.try_emplace(LabelKey(rows[i]), i);
    if (!added) {
      return Error{fmt::format("rows {} and {} have the same labels: {}", earlier->second + 1,
                               i + 1, LabelText(report, rows[i]))};
    }
  }
  return {};
}

}  // namespace fathomly::metrics
