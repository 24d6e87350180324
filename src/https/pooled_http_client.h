#pragma once
// The HTTPS client of the API: its own small HTTP/1.1 client over OpenSSL.
// It keeps idle connections open for later calls, so the nine calls of a
// scrape, and the scrapes after it, share one connection and one TLS
// handshake. Each call runs on its caller's thread.

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "https/byte_stream.h"
#include "https/http_client.h"
#include "https/proxy_settings.h"
#include "https/tls_stream.h"
#include "https/url.h"

namespace fathomly::https {

struct HTTPClientOptions {
  // Bounds a whole call: connecting, sending, and reading the body to its
  // end. Only the name lookup is left to the system resolver's own limits.
  std::chrono::milliseconds timeout{10000};
  // PEM file of the certificate authorities to trust; empty: the system's
  // trust store. Verification itself is always on.
  std::string ca_file{};
  // The system trust store's hashed directory; empty: OpenSSL's built-in one.
  std::string ca_dir{};
  // Idle connections kept for later calls.
  std::size_t max_idle_connections = 8;
  ProxySettings proxies{};
};

class PooledHTTPClient final : public HTTPClient {
 public:
  explicit PooledHTTPClient(HTTPClientOptions options);

  Result<HTTPResponse> Do(const HTTPRequest& request) override;

 private:
  // Where a call's connection goes: the server itself or a proxy on the way.
  struct Route {
    URL url;
    std::optional<Proxy> proxy;
    std::string key;  // equal for calls that may share a connection
  };
  struct IdleConnection {
    std::string key;
    std::unique_ptr<ByteStream> stream;
  };

  Result<Route> RouteFor(const URL& url) const;
  Result<std::unique_ptr<ByteStream>> Open(const Route& route, Deadline deadline) const;
  Result<HTTPResponse> Send(const Route& route, const std::string& request_text, Deadline deadline);
  const Result<std::shared_ptr<const TrustAnchors>>& Trust() const;
  std::unique_ptr<ByteStream> TakeIdle(const std::string& key);
  void KeepIdle(std::string key, std::unique_ptr<ByteStream> stream);

  const HTTPClientOptions options_;
  // Loaded by the first call that needs it; read-only from then on.
  mutable std::once_flag trust_once_;
  mutable std::optional<Result<std::shared_ptr<const TrustAnchors>>> trust_;
  std::mutex mutex_;
  std::vector<IdleConnection> idle_;  // guarded by mutex_; most recently used last
};

}  // namespace fathomly::https
