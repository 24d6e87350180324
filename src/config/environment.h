#pragma once
// The environment variables of the configuration, the environment as a value
// the loader reads them from, the settings of outbound calls read from it,
// and the status queries that choosing the file needs (reading it is
// utils::ReadCappedFile's). No other module reads the process environment:
// each setting reaches it as a value.

#include <functional>
#include <string>
#include <string_view>

#include "utils/result.h"

namespace fathomly::config {

inline constexpr const char* kAPIKeyVariable = "NEXTDNS_API_KEY";
inline constexpr const char* kProfileIDVariable = "NEXTDNS_PROFILE_ID";
inline constexpr const char* kConfigPathVariable = "NEXTDNS_CONFIG_PATH";
inline constexpr const char* kPortVariable = "NEXTDNS_PORT";
// Another base URL of the API (scheme://host[:port]), for tests and mocks.
inline constexpr const char* kAPIBaseURLVariable = "NEXTDNS_API_BASE_URL";
// The CA file the API client trusts: the name the curl tool reads, kept so
// that existing set-ups go on working.
inline constexpr const char* kCABundleVariable = "CURL_CA_BUNDLE";
// The hashed directory of the system's trust store, OpenSSL's own variable
// (X509_get_default_cert_dir_env()).
inline constexpr const char* kCertDirVariable = "SSL_CERT_DIR";
// The width the help screen is wrapped to, as shells export it.
inline constexpr const char* kColumnsVariable = "COLUMNS";

// A variable's value; unset and empty are the same. Start-up reads the
// process environment through one of these and never changes it, so tests
// pass a table of their own instead.
using Environment = std::function<std::string(std::string_view name)>;

// The environment of this process.
Environment ProcessEnvironment();

// How the exporter's outbound calls are made, as the environment sets it.
// Empty means not set (or set to an empty value) throughout.
struct OutboundSettings {
  std::string api_base_url;  // kAPIBaseURLVariable, as written
  std::string ca_file;       // kCABundleVariable; empty: the system's trust store
  std::string ca_dir;        // kCertDirVariable; empty: OpenSSL's built-in directory
  // The proxies, chosen the way curl and Go programs choose one: of each pair
  // the lower-case name wins when both are set and not empty.
  std::string http_proxy;   // http_proxy / HTTP_PROXY
  std::string https_proxy;  // https_proxy / HTTPS_PROXY
  std::string no_proxy;     // no_proxy / NO_PROXY

  bool operator==(const OutboundSettings&) const = default;
};

OutboundSettings ReadOutboundSettings(const Environment& environment);

// Whether a status query on path succeeds (any kind of entry, following
// symbolic links).
bool PathExists(const std::string& path);

}  // namespace fathomly::config
