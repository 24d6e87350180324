#pragma once
// A blocking HTTP client for tests, over libcurl.

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace fathomly::testing {

struct HttpResponse {
  long status = 0;                                  // 0 when the request failed
  std::string error;                                // curl's message when it failed
  std::multimap<std::string, std::string> headers;  // names in lower case
  std::string body;

  std::string Header(const std::string& lower_case_name) const;
};

struct HttpRequestOptions {
  std::string method = "GET";
  std::vector<std::string> headers;  // "Name: value"
  std::chrono::milliseconds timeout{10000};
  bool http10 = false;
  std::string body;  // sent when not empty
};

HttpResponse HttpGet(const std::string& url, const HttpRequestOptions& options = {});

// Polls the URL until it answers at all, or the time is up.
bool WaitUntilServing(const std::string& url, std::chrono::milliseconds timeout);

}  // namespace fathomly::testing
