#pragma once
// The HTTP proxy one outgoing call goes through: what the proxy settings
// choose (proxy_settings.h) and what a CONNECT tunnel needs to reach it
// (connect_tunnel.h).

#include <cstdint>
#include <string>

namespace fathomly::https {

struct Proxy {
  std::string host;  // IPv6 without brackets
  std::uint16_t port = 0;
  // The value of a "Proxy-Authorization" header ("Basic ..."), from user
  // information in the proxy's URL; empty when it has none.
  std::string authorization;
};

}  // namespace fathomly::https
