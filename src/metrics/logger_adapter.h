#pragma once
// Lets one of our loggers serve as the API client's Logger.

#include <memory>
#include <string_view>
#include <vector>

#include "api/logger.h"
#include "logger/logger.h"

namespace fathomly::metrics {

class LoggerAdapter final : public api::Logger {
 public:
  explicit LoggerAdapter(std::shared_ptr<logger::Logger> wrapped) : wrapped_(std::move(wrapped)) {}

  // One error line: the message, a space, and the items as one bracketed,
  // space-separated list, e.g. "error from API request [status_code 401 ...]".
  void Error(std::string_view message, const std::vector<api::LogItem>& items) override;

  logger::Logger& wrapped() const { return *wrapped_; }

 private:
  std::shared_ptr<logger::Logger> wrapped_;
};

}  // namespace fathomly::metrics
