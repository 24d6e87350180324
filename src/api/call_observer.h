#pragma once
// Told the outcome of every API call, so that calls can be counted by
// report and outcome without the API client knowing of metrics.

#include <string_view>

namespace fathomly::api {

class CallObserver {
 public:
  virtual ~CallObserver() = default;

  // One call of the report ended with code: the HTTP status of an answer
  // that arrived whole ("200", "429", "503"), or for a call without one the
  // kind of failure: "timeout", "tls", "connect", "size" or "other".
  // Called from the calling thread; calls may come from several at once.
  virtual void Observe(std::string_view report, std::string_view code) = 0;
};

}  // namespace fathomly::api
