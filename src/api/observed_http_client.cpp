#include "api/observed_http_client.h"

#include <string_view>
#include <utility>

#include "https/failure_kind.h"

namespace fathomly::api {
namespace {

std::string_view KindWord(https::FailureKind kind) {
  switch (kind) {
    case https::FailureKind::kTimeout:
      return "timeout";
    case https::FailureKind::kTLS:
      return "tls";
    case https::FailureKind::kConnect:
      return "connect";
    case https::FailureKind::kSize:
      return "size";
    case https::FailureKind::kOther:
      return "other";
  }
  return "other";
}

// The last segment of the URL's path: the report's name.
std::string_view ReportOf(std::string_view url) {
  url = url.substr(0, url.find_first_of("?#"));
  return url.substr(url.rfind('/') + 1);
}

}  // namespace

std::string CallCode(const Result<https::HTTPResponse>& outcome) {
  if (!outcome.ok()) return std::string(KindWord(https::KindOfFailure(outcome.error())));
  // A refusal is counted by its status however its body ended: the status
  // is what an operator alerts on.
  if (outcome->status_code == 200 && !outcome->body_read.ok()) {
    return std::string(KindWord(https::KindOfFailure(outcome->body_read.error())));
  }
  return std::to_string(outcome->status_code);
}

ObservedHTTPClient::ObservedHTTPClient(std::shared_ptr<https::HTTPClient> client,
                                       std::shared_ptr<CallObserver> observer)
    : client_(std::move(client)), observer_(std::move(observer)) {}

Result<https::HTTPResponse> ObservedHTTPClient::Do(const https::HTTPRequest& request) {
  Result<https::HTTPResponse> outcome = client_->Do(request);
  observer_->Observe(ReportOf(request.url), CallCode(outcome));
  return outcome;
}

std::vector<https::BatchAnswer> ObservedHTTPClient::DoAll(
    const std::vector<https::HTTPRequest>& requests, std::optional<https::Deadline> answer_by) {
  std::vector<https::BatchAnswer> answers = client_->DoAll(requests, answer_by);
  for (std::size_t i = 0; i < answers.size() && i < requests.size(); ++i) {
    const https::BatchAnswer& answer = answers[i];
    observer_->Observe(ReportOf(requests[i].url),
                       answer.out_of_time ? "timeout" : CallCode(answer.response));
  }
  return answers;
}

}  // namespace fathomly::api
