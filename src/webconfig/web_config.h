#pragma once
// The web configuration file: TLS on the exporter's port, response headers
// and basic-authentication users, in Prometheus's web-config format (the
// file that Prometheus and its exporters take with --web.config.file).
// Reading it checks everything that can be checked without the certificate
// files: unknown keys, names of versions, suites and curves, header names,
// password hashes.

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

struct TlsServerConfig {
  // Paths as written, made absolute against the directory of the file.
  std::string cert_file;
  std::string key_file;
  ClientAuth client_auth = ClientAuth::kNoClientCert;
  std::string client_ca_file;
  // OpenSSL's protocol version numbers (TLS1_2_VERSION, ...).
  int min_version = 0;
  int max_version = 0;  // 0: the newest OpenSSL knows
  // OpenSSL's names, in the order given; empty: OpenSSL's defaults.
  std::vector<std::string> cipher_suites;
  std::vector<std::string> curves;
};

struct WebConfig {
  // Absent when the file has no TLS settings: the port serves plain HTTP.
  std::optional<TlsServerConfig> tls;
  // Header name, as the format spells it, to value.
  std::map<std::string, std::string> headers;
  // User name to bcrypt hash.
  std::map<std::string, std::string> users;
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
