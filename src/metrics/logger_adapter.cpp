/*
 * Flattens a message and its items into one line of text and logs it with the adapter's fixed
 * fields.
 */
#include "metrics/logger_adapter.h"

#include <string>

namespace fathomly::metrics {

void LoggerAdapter::Error(std::string_view message, const std::vector<api::LogItem>& items) {
  std::string line(message);
  // The brackets stay even without items: "failed" becomes "failed []".
  line += " [";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) line += ' ';
    line += api::ItemText(items[i]);
  }
  line += ']';
  wrapped_->Error(line, fields_);
}

}  // namespace fathomly::metrics
