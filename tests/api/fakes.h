#pragma once
// Test doubles for the API client's two seams: a logger that keeps its
// entries and an HTTP client that answers from a script.

#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "api/client.h"
#include "api/logger.h"
#include "https/http_client.h"

namespace fathomly::api::testing {

struct LogEntry {
  std::string message;
  std::vector<std::string> items;  // each item in its text form
};

class RecordingLogger final : public Logger {
 public:
  void Error(std::string_view message, const std::vector<LogItem>& items) override {
    LogEntry entry{std::string(message), {}};
    for (const auto& item : items) entry.items.push_back(ItemText(item));
    const std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
  }

  std::vector<LogEntry> entries() const {
    const std::lock_guard lock(mutex_);
    return entries_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<LogEntry> entries_;
};

class FakeHTTPClient final : public https::HTTPClient {
 public:
  using Script = std::function<Result<https::HTTPResponse>(const https::HTTPRequest&)>;

  explicit FakeHTTPClient(Script script, std::vector<https::HTTPRequest>* sent)
      : script_(std::move(script)), sent_(sent) {}

  Result<https::HTTPResponse> Do(const https::HTTPRequest& request) override {
    sent_->push_back(request);
    return script_(request);
  }

 private:
  Script script_;
  std::vector<https::HTTPRequest>* sent_;
};

inline https::HTTPResponse Answer(long status, std::string body, fathomly::Status body_read = {}) {
  return https::HTTPResponse{status, std::move(body), std::move(body_read)};
}

// The nine reports, one after another, as a scrape makes them; true when all
// nine succeeded.
inline bool Scrape(const Client& client) {
  return client.CollectStatus().ok() && client.CollectDomains().ok() &&
         client.CollectDevices().ok() && client.CollectProtocols().ok() &&
         client.CollectQueryTypes().ok() && client.CollectIPVersions().ok() &&
         client.CollectDNSSEC().ok() && client.CollectEncryption().ok() &&
         client.CollectDestinations().ok();
}

}  // namespace fathomly::api::testing
