#include "https/pooled_http_client.h"

#include <utility>

#include "https/connect_tunnel.h"
#include "https/http_exchange.h"
#include "https/tcp_stream.h"

namespace fathomly::https {

PooledHTTPClient::PooledHTTPClient(HTTPClientOptions options) : options_(std::move(options)) {}

// Made by the first HTTPS call rather than at start-up: a process that is
// never scraped never pays for TLS, and the port opens without waiting.
const Result<std::shared_ptr<const TrustAnchors>>& PooledHTTPClient::Trust() const {
  std::call_once(trust_once_,
                 [this] { trust_.emplace(TrustAnchors::Load(options_.ca_file, options_.ca_dir)); });
  return *trust_;
}

Result<HTTPResponse> PooledHTTPClient::Do(const HTTPRequest& request) {
  const Deadline deadline = Clock::now() + options_.timeout;
  const auto failed = [&](const Error& error) {
    return Error{"Get \"" + RedactedURL(request.url) + "\": " + error.message};
  };
  const Result<URL> url = ParseURL(request.url);
  if (!url.ok()) return failed(url.error());
  const Result<Route> route = RouteFor(*url);
  if (!route.ok()) return failed(route.error());

  // A plain-HTTP request through a proxy names the whole URL; everything
  // else goes to the server itself, directly or through a tunnel.
  const bool forwarded = route->proxy && url->scheme == "http";
  const Result<std::string> text = RequestText(
      request, *url, forwarded ? "http://" + url->Authority() + url->target : url->target,
      forwarded ? route->proxy->authorization : std::string());
  if (!text.ok()) return failed(text.error());

  Result<HTTPResponse> response = Send(*route, *text, deadline);
  if (!response.ok()) return failed(response.error());
  if (!response->body_read.ok()) response->body_read = failed(response->body_read.error());
  return response;
}

Result<HTTPResponse> PooledHTTPClient::Send(const Route& route, const std::string& request_text,
                                            Deadline deadline) {
  std::unique_ptr<ByteStream> stream = TakeIdle(route.key);
  const bool reused = stream != nullptr;
  if (!reused) {
    Result<std::unique_ptr<ByteStream>> opened = Open(route, deadline);
    if (!opened.ok()) return opened.error();
    stream = std::move(*opened);
  }
  ExchangeOutcome outcome;
  Result<HTTPResponse> response = Exchange(*stream, request_text, deadline, outcome);
  // A kept-alive connection that the server closed while it sat idle fails
  // before any answer: the request goes once more, on a new connection.
  if (!response.ok() && reused && outcome.nothing_received && Clock::now() < deadline) {
    Result<std::unique_ptr<ByteStream>> opened = Open(route, deadline);
    if (!opened.ok()) return opened.error();
    stream = std::move(*opened);
    response = Exchange(*stream, request_text, deadline, outcome);
  }
  if (response.ok() && response->body_read.ok() && outcome.reusable) {
    KeepIdle(route.key, std::move(stream));
  }
  return response;
}

Result<PooledHTTPClient::Route> PooledHTTPClient::RouteFor(const URL& url) const {
  Result<std::optional<Proxy>> proxy = options_.proxies.For(url);
  if (!proxy.ok()) return proxy.error();
  Route route{url, std::move(*proxy), url.scheme + "://" + url.HostAndPort()};
  if (route.proxy) route.key += " via " + JoinHostPort(route.proxy->host, route.proxy->port);
  return route;
}

Result<std::unique_ptr<ByteStream>> PooledHTTPClient::Open(const Route& route,
                                                           Deadline deadline) const {
  const URL& url = route.url;
  Result<std::unique_ptr<TCPStream>> tcp =
      route.proxy ? TCPStream::Connect(route.proxy->host, route.proxy->port, deadline)
                  : TCPStream::Connect(url.host, url.port, deadline);
  // A proxy that cannot be reached must not read like an unreachable API.
  if (!tcp.ok() && route.proxy) return Error{"proxyconnect tcp: " + tcp.error().message};
  if (!tcp.ok()) return tcp.error();
  if (url.scheme == "http") return std::unique_ptr<ByteStream>(std::move(*tcp));

  if (route.proxy) {
    if (const Status tunnel = OpenTunnel(**tcp, *route.proxy, url, deadline); !tunnel.ok()) {
      return tunnel.error();
    }
  }
  const Result<std::shared_ptr<const TrustAnchors>>& trust = Trust();
  if (!trust.ok()) return trust.error();
  Result<std::unique_ptr<TLSStream>> tls =
      TLSStream::Handshake(std::move(*tcp), *trust, url.host, deadline);
  if (!tls.ok()) return tls.error();
  return std::unique_ptr<ByteStream>(std::move(*tls));
}

std::unique_ptr<ByteStream> PooledHTTPClient::TakeIdle(const std::string& key) {
  const std::lock_guard lock(mutex_);
  for (auto it = idle_.rbegin(); it != idle_.rend();) {
    if (it->key != key) {
      ++it;
      continue;
    }
    std::unique_ptr<ByteStream> stream = std::move(it->stream);
    it = decltype(it)(idle_.erase(std::next(it).base()));
    // One the server closed, or that has stray bytes waiting, is dropped.
    if (stream->IdleAndOpen()) return stream;
  }
  return nullptr;
}

void PooledHTTPClient::KeepIdle(std::string key, std::unique_ptr<ByteStream> stream) {
  const std::lock_guard lock(mutex_);
  if (idle_.size() >= options_.max_idle_connections) {
    if (idle_.empty()) return;
    idle_.erase(idle_.begin());  // the one idle longest
  }
  idle_.push_back({std::move(key), std::move(stream)});
}

}  // namespace fathomly::https
