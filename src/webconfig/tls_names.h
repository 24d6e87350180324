#pragma once
// The names the web configuration uses for TLS settings, which are Go's
// (crypto/tls), and what OpenSSL calls the same thing.

#include <optional>
#include <string>
#include <string_view>

namespace fathomly::webconfig {

// "TLS10" ... "TLS13" to TLS1_VERSION ... TLS1_3_VERSION.
std::optional<int> TLSVersionNumber(std::string_view go_name);

// What a cipher_suites entry stands for. TLS 1.3 suites are known names but
// not configurable, in Go as here: they map to nothing.
struct CipherSuiteName {
  bool known = false;
  std::string openssl_name;  // empty for a TLS 1.3 suite
};
CipherSuiteName OpenSSLCipherName(std::string_view go_name);

// "CurveP256" ... "X25519" to OpenSSL's group names ("P-256" ... "X25519").
std::optional<std::string> OpenSSLGroupName(std::string_view go_name);

}  // namespace fathomly::webconfig
