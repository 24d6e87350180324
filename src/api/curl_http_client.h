#pragma once
// The HTTPS client of the API: libcurl easy handles from a pool, one
// keep-alive connection per handle, DNS and TLS session caches shared
// between the handles.

#include <chrono>
#include <cstddef>
#include <string>

#include "api/curl_handles.h"
#include "api/http_client.h"

namespace fathomly::api {

struct CurlOptions {
  // Bounds a whole call: connecting, sending, and reading the body to its end.
  std::chrono::milliseconds timeout{10000};
  // PEM file of the certificate authorities to trust; empty: libcurl's
  // default trust store. Verification itself is always on.
  std::string ca_file;
  // Idle handles (and so open connections) kept for later calls.
  std::size_t max_idle_handles = 8;
};

// The CA file a client created now should trust: the variable
// "CURL_CA_BUNDLE" when set and not empty, as the curl tool reads it;
// otherwise empty (libcurl's default trust store).
std::string CaFileFromEnvironment();

class CurlHTTPClient final : public HTTPClient {
 public:
  explicit CurlHTTPClient(CurlOptions options);

  Result<HTTPResponse> Do(const HTTPRequest& request) override;

 private:
  const CurlOptions options_;
  SharedCaches caches_;  // outlives every handle of pool_
  EasyHandlePool pool_;
};

}  // namespace fathomly::api
