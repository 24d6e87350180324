#pragma once
// The web configuration file: TLS on the exporter's port, response headers
// and basic-authentication users, in Prometheus's web-config format (the
// file that Prometheus and its exporters take with --web.config.file).
// Reading it checks everything that can be checked without the certificate
// files: unknown keys, names of versions, suites and curves, header names,
// password hashes.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "utils/result.h"

namespace fathomly::webconfig {

// Go's tls.ClientAuthType, by the names the format uses.
enum class ClientAuth {
  kNoClientCert,
  kRequestClientCert,
  kRequireAnyClientCert,
  kVerifyClientCertIfGiven,
  kRequireAndVerifyClientCert,
};

struct TLSServerConfig {
  // Paths as written, made absolute against the directory of the file. A
  // path wins over the PEM text given in place of its file.
  std::string cert_file;
  std::string key_file;
  std::string client_ca_file;
  // PEM text given in the file itself (cert, key, client_ca).
  std::string cert;
  std::string key;
  std::string client_ca;
  ClientAuth client_auth = ClientAuth::kNoClientCert;
  // Set: a client certificate must name one of these among its subject
  // alternative names (DNS names, e-mail addresses, IP addresses, URIs).
  std::optional<std::vector<std::string>> client_allowed_sans;
  // OpenSSL's protocol version numbers (TLS1_2_VERSION, ...).
  int min_version = 0;
  int max_version = 0;  // 0: the newest OpenSSL knows
  // cipher_suites as written (Go's names), and OpenSSL's names of its TLS
  // 1.0-1.2 suites in the same order; empty: OpenSSL's defaults.
  std::vector<std::string> go_cipher_suites;
  std::vector<std::string> cipher_suites;
  std::vector<std::string> curves;
  // false: the client's order of cipher suites chooses.
  bool prefer_server_cipher_suites = true;

  bool operator==(const TLSServerConfig&) const = default;
};

// The file's own limit on requests: a token bucket refilled one token per
// interval, holding at most burst. An interval of zero or less: no limit.
struct RateLimit {
  std::chrono::nanoseconds interval{0};
  std::int64_t burst = 0;

  bool operator==(const RateLimit&) const = default;
};

struct WebConfig {
  // Absent when the file has no TLS settings: the port serves plain HTTP.
  std::optional<TLSServerConfig> tls;
  // Header name, as the format spells it, to value.
  std::map<std::string, std::string> headers;
  // User name to bcrypt hash.
  std::map<std::string, std::string> users;
  RateLimit rate_limit;
  // As the file asks; this server answers HTTP/1.1 whatever it says.
  bool http2 = true;
};

// Reads text as a web configuration; base_directory resolves relative paths.
// The error names the fault but not the file.
Result<WebConfig> ParseWebConfig(const std::string& text, const std::string& base_directory);

// Reads the file at path: a regular file of at most utils::kMaxConfigFileSize
// bytes, as the main configuration file. The error names the file and the
// fault, e.g. 'web configuration file "<path>": read <path>: is not a regular
// file'.
Result<WebConfig> LoadWebConfig(const std::string& path);

}  // namespace fathomly::webconfig
