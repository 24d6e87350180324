#include "metrics/repeated_labels.h"

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <unordered_map>

#include "prom/quote.h"
#include "utils/utf8.h"

namespace fathomly::metrics {
namespace {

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
    text += prom::QuoteText(utils::UTF8Prefix(row.labels[i], kShownLabelBytes));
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
