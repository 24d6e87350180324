#pragma once
// Lets one of our loggers serve as the API client's Logger.

#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "api/logger.h"
#include "logger/logger.h"

namespace fathomly::metrics {

class LoggerAdapter final : public api::Logger {
 public:
  // fields: attached to every line, e.g. the profile a probe is for.
  explicit LoggerAdapter(std::shared_ptr<logger::Logger> wrapped, logger::Fields fields = {})
      : wrapped_(std::move(wrapped)), fields_(std::move(fields)) {}

  // One error line: the message, a space, and the items as one bracketed,
  // space-separated list, e.g. "error from API request [status_code 401 ...]".
  void Error(std::string_view message, const std::vector<api::LogItem>& items) override;

  logger::Logger& wrapped() const { return *wrapped_; }

 private:
  std::shared_ptr<logger::Logger> wrapped_;
  logger::Fields fields_;
};

}  // namespace fathomly::metrics
