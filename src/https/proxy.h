#pragma once
// Outgoing calls through an HTTP proxy, chosen the way curl and Go programs
// choose one: https_proxy / HTTPS_PROXY for https URLs, http_proxy /
// HTTP_PROXY for http URLs (the lower-case name wins when both are set), and
// no_proxy / NO_PROXY to name hosts reached directly.

#include <cstdint>
#include <optional>
#include <string>

#include "https/byte_stream.h"
#include "https/deadline.h"
#include "https/url.h"
#include "utils/result.h"

namespace fathomly::https {

struct Proxy {
  std::string host;  // IPv6 without brackets
  std::uint16_t port = 0;
  // The value of a "Proxy-Authorization" header ("Basic ..."), from user
  // information in the proxy's URL; empty when it has none.
  std::string authorization;
};

class ProxySettings {
 public:
  ProxySettings() = default;  // no proxy for anything
  ProxySettings(std::string http_proxy, std::string https_proxy, std::string no_proxy);

  // The settings in the process environment now.
  static ProxySettings FromEnvironment();

  // The proxy to use for a call to target, or none. A proxy setting that
  // cannot be used (not an http:// proxy, no host, a bad port) is an error
  // rather than a silent direct connection.
  Result<std::optional<Proxy>> For(const URL& target) const;

 private:
  std::string http_proxy_;
  std::string https_proxy_;
  std::string no_proxy_;
};

// Asks the proxy at the other end of stream for a tunnel to target with
// "CONNECT host:port HTTP/1.1". Any 2xx answer opens the tunnel; then the
// stream carries target's own bytes (a TLS handshake comes next).
Status OpenTunnel(ByteStream& stream, const Proxy& proxy, const URL& target, Deadline deadline);

}  // namespace fathomly::https
