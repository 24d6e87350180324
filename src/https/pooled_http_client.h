#pragma once
// The HTTPS client of the API: its own small HTTP/1.1 client over OpenSSL,
// and HTTP/2 through libnghttp2. It keeps idle connections open for later
// calls, so the scrapes after the first make no TLS handshake. A single call
// (Do) runs on its caller's thread over HTTP/1.1. The calls of a batch
// (DoAll) to one https server go as concurrent HTTP/2 streams on one
// kept-alive connection when the server chooses "h2" by ALPN (also inside a
// proxy's CONNECT tunnel); otherwise each runs on a connection of its own, on
// at most max_connections threads of the client: a bounded pool of
// kept-alive HTTP/1.1 connections.

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "https/byte_stream.h"
#include "https/call_workers.h"
#include "https/h2_connection.h"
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
  // Calls of batches in flight at once, and so connections open at once;
  // idle connections kept for later calls are at most as many. Nine: every
  // report of a scrape in flight at once, one round trip (measured in
  // bench/pool_bound.sh: fewer cost a round trip more per nine calls).
  std::size_t max_connections = 9;
  ProxySettings proxies{};
  // Offer HTTP/2 (ALPN "h2") for the batches to an https server.
  bool http2 = true;
};

class PooledHTTPClient final : public HTTPClient {
 public:
  explicit PooledHTTPClient(HTTPClientOptions options);

  Result<HTTPResponse> Do(const HTTPRequest& request) override;
  // Every call's limit starts now, and answer_by shortens it.
  std::vector<BatchAnswer> DoAll(const std::vector<HTTPRequest>& requests,
                                 std::optional<Deadline> answer_by) override;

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
    bool fresh = false;  // handed over right after its handshake, never used
  };

  Result<HTTPResponse> Call(const HTTPRequest& request, Deadline deadline);
  // The batch over HTTP/2, or nothing when it goes over HTTP/1.1: its
  // requests go to more than one server or not over https, or the server
  // did not choose "h2".
  std::optional<std::vector<BatchAnswer>> DoAllOverH2(const std::vector<HTTPRequest>& requests,
                                                      Deadline deadline, bool batch_first);
  Result<Route> RouteFor(const URL& url) const;
  // A new connection for the route; with offer_h2, *alpn says what the
  // server chose.
  Result<std::unique_ptr<ByteStream>> Open(const Route& route, Deadline deadline,
                                           bool offer_h2 = false,
                                           std::string* alpn = nullptr) const;
  Result<HTTPResponse> Send(const Route& route, const std::string& request_text, Deadline deadline);
  const Result<std::shared_ptr<const TrustAnchors>>& Trust() const;
  std::unique_ptr<ByteStream> TakeIdle(const std::string& key);
  void KeepIdle(std::string key, std::unique_ptr<ByteStream> stream);
  // The same, with mutex_ held.
  void KeepIdleLocked(std::string key, std::unique_ptr<ByteStream> stream, bool fresh);

  const HTTPClientOptions options_;
  // Loaded by the first call that needs it; read-only from then on.
  mutable std::once_flag trust_once_;
  mutable std::optional<Result<std::shared_ptr<const TrustAnchors>>> trust_;
  std::mutex mutex_;
  std::vector<IdleConnection> idle_;  // guarded by mutex_; most recently used last
  struct IdleH2Connection {
    std::string key;
    std::unique_ptr<H2Connection> connection;
  };
  // Each carries one batch at a time; guarded by mutex_.
  std::vector<IdleH2Connection> idle_h2_;
  // Route keys whose server chose HTTP/1.1 over "h2"; guarded by mutex_.
  std::vector<std::string> without_h2_;
  // Last: its threads end, and stop using the members above, first.
  CallWorkers workers_;
};

}  // namespace fathomly::https
