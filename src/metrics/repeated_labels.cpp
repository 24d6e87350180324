#include "metrics/repeated_labels.h"

#include <fmt/format.h>

#include <algorithm>
#include <numeric>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "prom/quote.h"
#include "utils/utf8.h"

namespace fathomly::metrics {
namespace {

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
  // The rows' places sorted by their labels: rows that repeat each other end
  // up next to each other, earliest first. No key is built per row.
  std::vector<std::size_t> order(rows.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(), [&rows](std::size_t a, std::size_t b) {
    return std::tie(rows[a].labels, a) < std::tie(rows[b].labels, b);
  });
  // Of all repeats, the one that comes first in the answer, with the first
  // row of its run of equal rows.
  std::optional<std::pair<std::size_t, std::size_t>> first_repeat;  // earlier row, repeat
  std::size_t run_start = 0;
  for (std::size_t k = 1; k < order.size(); ++k) {
    if (rows[order[k]].labels != rows[order[run_start]].labels) {
      run_start = k;
    } else if (!first_repeat || order[k] < first_repeat->second) {
      first_repeat = {order[run_start], order[k]};
    }
  }
  if (!first_repeat) return {};
  const auto [earlier, repeat] = *first_repeat;
  return Error{fmt::format("rows {} and {} have the same labels: {}", earlier + 1, repeat + 1,
                           LabelText(report, rows[repeat]))};
}

}  // namespace fathomly::metrics
