#pragma once
// Which proxy an outgoing call goes through, chosen the way curl and Go
// programs choose one: https_proxy / HTTPS_PROXY for https URLs, http_proxy /
// HTTP_PROXY for http URLs (the lower-case name wins when both are set), and
// no_proxy / NO_PROXY to name hosts reached directly.

#include <optional>
#include <string>

#include "https/proxy.h"
#include "https/url.h"
#include "utils/result.h"

namespace fathomly::https {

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

}  // namespace fathomly::https
