#pragma once
// The API client's other seam for its own tests: an HTTP client that answers
// from a script. The logger and the reports as the tests call them are in
// support/api_fakes.h.

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "https/http_client.h"
#include "support/api_fakes.h"
#include "utils/result.h"

namespace fathomly::api::testing {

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

}  // namespace fathomly::api::testing
