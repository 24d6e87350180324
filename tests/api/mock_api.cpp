/*
 * Runs a mock API server as a child process and steers it over plain HTTP. The constructor starts
 * the process, waits for its first line of output and takes the two ports from it, so the URLs and
 * the control calls work only once it has returned. Configure, Stats and Reset share one libcurl
 * helper that turns a transport failure into status 0, which lets them compare with 200 and need
 * no other error path.
 */
#include "mock_api.h"

#include <curl/curl.h>

#include <chrono>
#include <regex>
#include <stdexcept>

namespace fathomly::testing {
namespace {

// libcurl may deliver a body in several pieces, so each is appended. Returning less than it was
// given would make libcurl abort the transfer.
std::size_t Collect(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// A plain-HTTP call to the control endpoint; the status, or 0.
long Call(const std::string& url, const std::string* post_body, std::string& answer) {
  const std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(),
                                                                   &curl_easy_cleanup);
  if (!handle) return 0;
  curl_easy_setopt(handle.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle.get(), CURLOPT_TIMEOUT_MS, 5000L);
  curl_easy_setopt(handle.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle.get(), CURLOPT_WRITEFUNCTION, &Collect);
  curl_easy_setopt(handle.get(), CURLOPT_WRITEDATA, &answer);
  // Setting POSTFIELDS turns the call into a POST, and libcurl doesn't copy the text, so the
  // string must outlive the perform below. A null pointer leaves the call a GET.
  if (post_body != nullptr) {
    curl_easy_setopt(handle.get(), CURLOPT_POSTFIELDS, post_body->c_str());
    curl_easy_setopt(handle.get(), CURLOPT_POSTFIELDSIZE, static_cast<long>(post_body->size()));
  }
  if (curl_easy_perform(handle.get()) != CURLE_OK) return 0;
  long status = 0;
  curl_easy_getinfo(handle.get(), CURLINFO_RESPONSE_CODE, &status);
  return status;
}

}  // namespace

MockApi::MockApi(std::string api_key, std::vector<std::string> extra_args)
    : ca_file_(dir_.path() / "mock-ca.pem") {
  ProcessOptions options;
  options.args = {"--api-key", std::move(api_key), "--ca-file", ca_file_.string()};
  options.args.insert(options.args.end(), extra_args.begin(), extra_args.end());
  process_ = std::make_unique<Process>(FATHOMLY_MOCK_API, options);
  // The newline shows the line is complete; without it the pattern could match a port cut off in
  // the middle, 84 for 8443.
  if (!process_->WaitForStdout("\n", std::chrono::seconds(20))) {
    throw std::runtime_error("the mock API did not start: " + process_->Stderr());
  }
  static const std::regex kListening(R"(mock api listening http=(\d+) https=(\d+))");
  std::smatch match;
  const std::string line = process_->Stdout();
  if (!std::regex_search(line, match, kListening)) {
    throw std::runtime_error("unexpected first line of the mock API: " + line);
  }
  http_port_ = std::stoi(match[1]);
  https_port_ = std::stoi(match[2]);
}

std::string MockApi::HttpURL() const { return "http://127.0.0.1:" + std::to_string(http_port_); }

std::string MockApi::HttpsURL() const { return "https://127.0.0.1:" + std::to_string(https_port_); }

bool MockApi::Configure(const std::string& json) const {
  std::string answer;
  return Call(HttpURL() + "/_mock/config", &json, answer) == 200;
}

// Null when the call fails, a discarded value when the answer isn't JSON: parsing is told not to
// throw.
nlohmann::json MockApi::Stats() const {
  std::string answer;
  if (Call(HttpURL() + "/_mock/stats", nullptr, answer) != 200) return nullptr;
  return nlohmann::json::parse(answer, nullptr, false);
}

bool MockApi::Reset() const {
  // An empty body still makes a POST, where a null pointer would make a GET.
  const std::string empty;
  std::string answer;
  return Call(HttpURL() + "/_mock/reset", &empty, answer) == 200;
}

}  // namespace fathomly::testing
