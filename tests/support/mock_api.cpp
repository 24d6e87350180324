/*
 * Starts the mock as a child process, learns its two ports from the first line it prints, and from
 * then on steers and queries it over plain HTTP with the test client. The URLs depend on those
 * ports, so the constructor either finishes with both or throws.
 */
#include "mock_api.h"

#include <chrono>
#include <regex>
#include <stdexcept>

#include "support/http_client.h"

namespace fathomly::testing {
namespace {

// A POST of JSON to a control endpoint; true when the mock answered 200.
bool PostJSON(const std::string& url, const std::string& json) {
  HTTPRequestOptions options;
  options.method = "POST";
  options.body = json;
  options.headers = {"Content-Type: application/json"};
  return HTTPGet(url, options).status == 200;
}

}  // namespace

// ca_file_ is built from dir_, which must stay declared before it. When the body throws, the
// members already built are destroyed, which kills a child still running and removes the
// directory.
MockAPI::MockAPI(std::string api_key, std::vector<std::string> extra_args)
    : ca_file_(dir_.path() / "mock-ca.pem") {
  ProcessOptions options;
  options.args = {"--api-key", std::move(api_key), "--ca-file", ca_file_.string()};
  options.args.insert(options.args.end(), extra_args.begin(), extra_args.end());
  process_ = std::make_unique<Process>(FATHOMLY_MOCK_API, options);
  // The mock's first line, once both ports listen.
  if (!process_->WaitForStdout("\n", std::chrono::seconds(20))) {
    throw std::runtime_error("the mock API did not start: " + process_->Stderr());
  }
  // The wait above ended on a newline, so the line is complete and neither port is read half
  // written.
  static const std::regex kListening(R"(mock api listening http=(\d+) https=(\d+))");
  std::smatch match;
  const std::string line = process_->Stdout();
  if (!std::regex_search(line, match, kListening)) {
    throw std::runtime_error("unexpected first line of the mock API: " + line);
  }
  http_port_ = std::stoi(match[1]);
  https_port_ = std::stoi(match[2]);
}

bool MockAPI::ready() const { return process_->running(); }

std::string MockAPI::HTTPURL() const { return "http://127.0.0.1:" + std::to_string(http_port_); }

std::string MockAPI::HTTPSURL() const { return "https://127.0.0.1:" + std::to_string(https_port_); }

std::map<std::string, std::string> MockAPI::ExporterEnv() const {
  return {{"NEXTDNS_API_BASE_URL", HTTPSURL()}, {"CURL_CA_BUNDLE", ca_file_.string()}};
}

bool MockAPI::Configure(const std::string& json) const {
  return PostJSON(HTTPURL() + "/_mock/config", json);
}

std::string MockAPI::StatsText() const {
  const HTTPResponse answer = HTTPGet(HTTPURL() + "/_mock/stats");
  return answer.status == 200 ? answer.body : "";
}

nlohmann::json MockAPI::Stats() const {
  const std::string text = StatsText();
  if (text.empty()) return nullptr;
  // Text that is not JSON gives a discarded value instead of an exception, distinct from the null
  // returned for no answer.
  return nlohmann::json::parse(text, nullptr, false);
}

bool MockAPI::Reset() const { return PostJSON(HTTPURL() + "/_mock/reset", "{}"); }

}  // namespace fathomly::testing
