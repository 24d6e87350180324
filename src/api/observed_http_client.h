#pragma once
// An HTTPClient that tells a CallObserver how each report call ended, in
// front of the client that makes the calls. The report is the last segment
// of the call's path, ".../analytics/<report>", as NextDNSClient builds it.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/call_observer.h"
#include "https/http_client.h"

namespace fathomly::api {

// The code a call is counted under (see CallObserver::Observe): the status
// of an answer whose body was read whole, else the kind of the failure.
std::string CallCode(const Result<https::HTTPResponse>& outcome);

class ObservedHTTPClient final : public https::HTTPClient {
 public:
  ObservedHTTPClient(std::shared_ptr<https::HTTPClient> client,
                     std::shared_ptr<CallObserver> observer);

  Result<https::HTTPResponse> Do(const https::HTTPRequest& request) override;
  // Passed on whole, so that the client behind still makes the calls at
  // once; a call its deadline cut short counts as a timeout.
  std::vector<https::BatchAnswer> DoAll(const std::vector<https::HTTPRequest>& requests,
                                        std::optional<https::Deadline> answer_by) override;

 private:
  const std::shared_ptr<https::HTTPClient> client_;
  const std::shared_ptr<CallObserver> observer_;
};

}  // namespace fathomly::api
