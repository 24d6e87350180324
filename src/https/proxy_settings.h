#pragma once
// Which proxy an outgoing call goes through, chosen the way curl and Go
// programs choose one: the https proxy for https URLs, the http proxy for
// http URLs, and no_proxy to name hosts reached directly. Start-up reads the
// three from the environment (config::ReadOutboundSettings).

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
