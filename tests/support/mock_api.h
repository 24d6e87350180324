#pragma once
// Runs the mock NextDNS API (fathomly-mock-api: HTTP and HTTPS on loopback,
// with a certificate authority of its own) as a child process for the length
// of a test, and talks to its control endpoints.

#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/process.h"

namespace fathomly::testing {

class MockAPI {
 public:
  // Starts the mock accepting api_key; throws std::runtime_error when it
  // does not come up. extra_args go to the mock as they are, e.g.
  // {"--rows", "3"}, {"--tls-max-version", "1.1"} for an HTTPS port that
  // speaks only TLS 1.0 and 1.1 (or "1.2": nothing newer than TLS 1.2), or
  // {"--no-h2"} for an HTTPS port that speaks HTTP/1.1 only (by default it
  // offers HTTP/2 first).
  explicit MockAPI(std::string api_key = "test-key", std::vector<std::string> extra_args = {});

  // Whether the mock still runs: a test that starts an exporter against it
  // checks this first, so that a mock gone away fails there and not as a
  // puzzling scrape.
  bool ready() const;

  std::string HTTPURL() const;   // "http://127.0.0.1:PORT"
  std::string HTTPSURL() const;  // "https://127.0.0.1:PORT"
  // The PEM file of the mock's certificate authority.
  const std::filesystem::path& CAFile() const { return ca_file_; }
  // The environment that points an exporter at this mock over HTTPS.
  std::map<std::string, std::string> ExporterEnv() const;

  // POST /_mock/config with the given JSON, e.g.
  // Configure(R"({"report":"status","status":500})"); true when the mock
  // accepted it.
  bool Configure(const std::string& json) const;
  // GET /_mock/stats over plain HTTP (no handshake is counted for it, but
  // a connection and an HTTP/1.1 request are): the answer as the mock wrote
  // it, or "" when it did not answer. Its counters are listed in
  // tools/mock_api/main.cpp; "https_connections" and "h2_streams" show how
  // many connections a client's requests took.
  std::string StatsText() const;
  // The same, parsed; null when the mock did not answer.
  nlohmann::json Stats() const;
  // POST /_mock/reset.
  bool Reset() const;

 private:
  TempDir dir_;
  std::filesystem::path ca_file_;
  std::unique_ptr<Process> process_;
  int http_port_ = 0;
  int https_port_ = 0;
};

}  // namespace fathomly::testing
