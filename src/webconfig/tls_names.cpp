/*
 * Translates Go's TLS names by searching small constant tables from the top. Matching is exact,
 * including case. An unknown version or group gives nullopt, an unknown cipher suite gives known =
 * false. TLS 1.3 suites have a list of their own, because OpenSSL's cipher list for TLS 1.2 and
 * below does not govern them.
 */
#include "webconfig/tls_names.h"

#include <openssl/tls1.h>

#include <array>
#include <utility>

namespace fathomly::webconfig {
namespace {

// One table row: the name searched for and the name given back. Both views point at string
// literals, which live as long as the program.
struct NamePair {
  std::string_view go;
  std::string_view openssl;
};

// Go's suites for TLS 1.2 and below (tls.CipherSuites and
// tls.InsecureCipherSuites), with OpenSSL's names for them.
constexpr std::array kCipherSuites = {
    NamePair{"TLS_RSA_WITH_RC4_128_SHA", "RC4-SHA"},
    NamePair{"TLS_RSA_WITH_3DES_EDE_CBC_SHA", "DES-CBC3-SHA"},
    NamePair{"TLS_RSA_WITH_AES_128_CBC_SHA", "AES128-SHA"},
    NamePair{"TLS_RSA_WITH_AES_256_CBC_SHA", "AES256-SHA"},
    NamePair{"TLS_RSA_WITH_AES_128_CBC_SHA256", "AES128-SHA256"},
    NamePair{"TLS_RSA_WITH_AES_128_GCM_SHA256", "AES128-GCM-SHA256"},
    NamePair{"TLS_RSA_WITH_AES_256_GCM_SHA384", "AES256-GCM-SHA384"},
    NamePair{"TLS_ECDHE_ECDSA_WITH_RC4_128_SHA", "ECDHE-ECDSA-RC4-SHA"},
    NamePair{"TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA", "ECDHE-ECDSA-AES128-SHA"},
    NamePair{"TLS_ECDHE_ECDSA_WITH_AES_256_CBC_SHA", "ECDHE-ECDSA-AES256-SHA"},
    NamePair{"TLS_ECDHE_RSA_WITH_RC4_128_SHA", "ECDHE-RSA-RC4-SHA"},
    NamePair{"TLS_ECDHE_RSA_WITH_3DES_EDE_CBC_SHA", "ECDHE-RSA-DES-CBC3-SHA"},
    NamePair{"TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA", "ECDHE-RSA-AES128-SHA"},
    NamePair{"TLS_ECDHE_RSA_WITH_AES_256_CBC_SHA", "ECDHE-RSA-AES256-SHA"},
    NamePair{"TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA256", "ECDHE-ECDSA-AES128-SHA256"},
    NamePair{"TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA256", "ECDHE-RSA-AES128-SHA256"},
    NamePair{"TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256", "ECDHE-RSA-AES128-GCM-SHA256"},
    NamePair{"TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256", "ECDHE-ECDSA-AES128-GCM-SHA256"},
    NamePair{"TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384", "ECDHE-RSA-AES256-GCM-SHA384"},
    NamePair{"TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384", "ECDHE-ECDSA-AES256-GCM-SHA384"},
    NamePair{"TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305_SHA256", "ECDHE-RSA-CHACHA20-POLY1305"},
    NamePair{"TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305_SHA256", "ECDHE-ECDSA-CHACHA20-POLY1305"},
    // Go's older names of the two ChaCha20 suites.
    NamePair{"TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305", "ECDHE-RSA-CHACHA20-POLY1305"},
    NamePair{"TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305", "ECDHE-ECDSA-CHACHA20-POLY1305"},
};

// Bare names without a counterpart: a match here says that the name is valid, but gives nothing to
// select.
constexpr std::array kTLS13Suites = {
    std::string_view{"TLS_AES_128_GCM_SHA256"},
    std::string_view{"TLS_AES_256_GCM_SHA384"},
    std::string_view{"TLS_CHACHA20_POLY1305_SHA256"},
};

// X25519 is spelled alike on both sides but still needs its row, since a name without one is
// reported as unknown.
constexpr std::array kGroups = {
    NamePair{"CurveP256", "P-256"},
    NamePair{"CurveP384", "P-384"},
    NamePair{"CurveP521", "P-521"},
    NamePair{"X25519", "X25519"},
};

// The 4 must follow the number of rows: more rows do not compile, and fewer would leave an entry
// with an empty name and version 0.
constexpr std::array<std::pair<std::string_view, int>, 4> kVersions = {{
    {"TLS10", TLS1_VERSION},
    {"TLS11", TLS1_1_VERSION},
    {"TLS12", TLS1_2_VERSION},
    {"TLS13", TLS1_3_VERSION},
}};

}  // namespace

// "TLS12" gives TLS1_2_VERSION, while "TLS1.2" matches no row and gives nullopt.
std::optional<int> TLSVersionNumber(std::string_view go_name) {
  for (const auto& [name, number] : kVersions) {
    if (name == go_name) return number;
  }
  return std::nullopt;
}

CipherSuiteName OpenSSLCipherName(std::string_view go_name) {
  for (const NamePair& pair : kCipherSuites) {
    if (pair.go == go_name) return {.known = true, .openssl_name = std::string(pair.openssl)};
  }
  for (const std::string_view name : kTLS13Suites) {
    // The name is empty here as it is for an unknown suite, so callers must test known, not the
    // name, to spot a misspelling.
    if (name == go_name) return {.known = true, .openssl_name = ""};
  }
  return {};
}

// "CurveP256" gives "P-256", but "P-256" itself is no Go name in the table and gives nullopt.
std::optional<std::string> OpenSSLGroupName(std::string_view go_name) {
  for (const NamePair& pair : kGroups) {
    if (pair.go == go_name) return std::string(pair.openssl);
  }
  return std::nullopt;
}

}  // namespace fathomly::webconfig
