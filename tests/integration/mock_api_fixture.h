#pragma once
// Starts the mock NextDNS API (HTTP and HTTPS on loopback, with a CA of its
// own) and tells its behaviour per report.

#include <regex>
#include <string>

#include "support/http_client.h"
#include "support/process.h"

namespace fathomly::testing {

class MockApi {
 public:
  explicit MockApi(const std::string& api_key = "test-key") {
    ProcessOptions options;
    options.args = {"--api-key", api_key, "--ca-file", (dir_.path() / "ca.pem").string()};
    process_ = std::make_unique<Process>(FATHOMLY_MOCK_API_BINARY, options);
    if (!process_->WaitForStdout("https=", std::chrono::seconds(20))) return;
    // Let the rest of the line arrive.
    process_->WaitForStdout("\n", std::chrono::seconds(2));
    std::smatch match;
    const std::string line = process_->Stdout();
    if (std::regex_search(line, match, std::regex("http=(\\d+) https=(\\d+)"))) {
      http_port_ = std::stoi(match[1]);
      https_port_ = std::stoi(match[2]);
    }
  }

  bool ready() const { return https_port_ != 0; }
  std::string HttpsBaseUrl() const { return "https://127.0.0.1:" + std::to_string(https_port_); }
  std::string HttpBaseUrl() const { return "http://127.0.0.1:" + std::to_string(http_port_); }
  std::string CaFile() const { return (dir_.path() / "ca.pem").string(); }

  // Sets a report's behaviour, e.g. Configure(R"({"report":"status","status":500})").
  bool Configure(const std::string& json) const { return Post("/_mock/config", json); }
  bool Reset() const { return Post("/_mock/reset", "{}"); }
  std::string Stats() const { return HttpGet(HttpBaseUrl() + "/_mock/stats").body; }

  // The environment that points an exporter at this mock over HTTPS.
  std::map<std::string, std::string> ExporterEnv() const {
    return {{"NEXTDNS_API_BASE_URL", HttpsBaseUrl()}, {"CURL_CA_BUNDLE", CaFile()}};
  }

 private:
  bool Post(const std::string& path, const std::string& json) const {
    HttpRequestOptions options;
    options.method = "POST";
    options.body = json;
    options.headers = {"Content-Type: application/json"};
    return HttpGet(HttpBaseUrl() + path, options).status == 200;
  }

  TempDir dir_;
  std::unique_ptr<Process> process_;
  int http_port_ = 0;
  int https_port_ = 0;
};

}  // namespace fathomly::testing
