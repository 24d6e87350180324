/*
 * Gives clients that implement only Do a batch call, filling one preallocated answer slot per
 * request.
 */
#include "https/http_client.h"

namespace fathomly::https {

std::vector<BatchAnswer> HTTPClient::DoAll(const std::vector<HTTPRequest>& requests,
                                           std::optional<Deadline> answer_by) {
  std::vector<BatchAnswer> answers(requests.size());
  for (std::size_t i = 0; i < requests.size(); ++i) {
    // Read again for each request, as earlier calls use up time; reaching the deadline exactly
    // counts as late.
    if (answer_by && Clock::now() >= *answer_by) {
      answers[i].response = Error{"no time left to send the request"};
      answers[i].out_of_time = true;
    } else {
      answers[i].response = Do(requests[i]);
    }
    answers[i].finished = Clock::now();
  }
  return answers;
}

}  // namespace fathomly::https
