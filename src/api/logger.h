#pragma once
// The seam through which the API client reports its failures. The client
// writes one entry per failure; what becomes of it (which logger, which
// layout) is the business of whoever hands the client a Logger.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "utils/result.h"

namespace fathomly::api {

// One item of an entry's list of alternating keys and values: a text, a signed
// integer or an error (shown as its message).
using LogItem = std::variant<std::string, std::int64_t, fathomly::Error>;

// The default text form of an item: the text itself, the integer in decimal,
// the error's message.
std::string ItemText(const LogItem& item);

class Logger {
 public:
  virtual ~Logger() = default;

  // Records one entry at error level. Implementations must be safe to call
  // from several threads at once.
  virtual void Error(std::string_view message, const std::vector<LogItem>& items) = 0;
};

}  // namespace fathomly::api
