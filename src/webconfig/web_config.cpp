/*
 * Turns the YAML text of a web configuration into a WebConfig, or into a fault that carries its
 * line where one is known. LoadWebConfig reads the file and puts its name before errors;
 * ParseWebConfig loads the YAML and hands the root to ParseDocument, which gives each section to
 * its own parser. In those parsers a visit lambda picks the target field by key, a value parser
 * returns a Result, and Store moves it into place or passes the error on. Rules that span several
 * keys run after the walk, because keys may come in any order.
 */
#include "webconfig/web_config.h"

#include <openssl/ssl.h>
#include <yaml-cpp/yaml.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string_view>

#include "utils/ascii.h"
#include "utils/capped_file.h"
#include "utils/duration.h"
#include "utils/yaml_mapping.h"
#include "webconfig/password_hash.h"
#include "webconfig/tls_names.h"

namespace fathomly::webconfig {
namespace {

std::string AtLine(const YAML::Node& node, const std::string& message) {
  const YAML::Mark mark = node.Mark();
  if (mark.is_null()) return message;
  return "line " + std::to_string(mark.line + 1) + ": " + message;
}

// A fault in the document, with the line it was found on.
Error Fault(const YAML::Node& node, const std::string& message) {
  return Error{AtLine(node, message)};
}

// Moves a parsed value into its place, or passes its error on.
template <typename T>
Status Store(Result<T> parsed, T& target) {
  if (!parsed) return parsed.error();
  target = std::move(*parsed);
  return {};
}

// Null reads as an empty string, so a bare "cert_file:" is the same as leaving the key out. Other
// scalars are taken as written: an unquoted 123 or true becomes the text "123" or "true".
Result<std::string> Text(const YAML::Node& node, const std::string& what) {
  if (node.IsNull()) return std::string();
  if (!node.IsScalar()) return Fault(node, what + " must be a string");
  return node.Scalar();
}

// Unlike Text, this takes no null: a bare "http2:" is a fault and does not fall back to the
// default. yaml-cpp's own conversion decides what counts as a boolean, so yes/no and on/off pass
// too.
Result<bool> Boolean(const YAML::Node& node, const std::string& what) {
  bool value = false;
  if (!node.IsScalar() || !YAML::convert<bool>::decode(node, value)) {
    return Fault(node, what + " must be true or false");
  }
  return value;
}

// A null node is an empty list, but a null entry inside a list becomes an empty string, because
// each entry goes through Text. The first entry that is no scalar ends the parse with that entry's
// own line.
Result<std::vector<std::string>> TextList(const YAML::Node& node, const std::string& what) {
  if (node.IsNull()) return std::vector<std::string>();
  if (!node.IsSequence()) return Fault(node, what + " must be a list of strings");
  std::vector<std::string> items;
  for (const YAML::Node& item : node) {
    Result<std::string> text = Text(item, what + " entry");
    if (!text) return text.error();
    items.push_back(std::move(*text));
  }
  return items;
}

// Calls visit(key, key_node, value) for each entry of a mapping (or nothing
// for null); a section that is not a mapping, or a key that is not a string,
// is a fault.
template <typename Visit>
Status WalkSection(const YAML::Node& map, const std::string& what, Visit&& visit) {
  if (map.IsNull()) return {};
  if (!map.IsMap()) return Fault(map, what + " must be a mapping");
  return utils::WalkMapping(
      map,
      [&what](const YAML::Node& key) { return Status(Fault(key, what + " key must be a string")); },
      visit);
}

Error UnknownKey(const YAML::Node& key, const std::string& name, const std::string& section) {
  return Fault(key, "unknown key \"" + name + "\"" + (section.empty() ? "" : " in " + section));
}

// An empty path must stay empty, since later checks take empty as "not set"; joined to the
// directory it would look like a configured file. With base "/etc/web", "../tls/a.pem" becomes
// "/etc/tls/a.pem". The ".." is removed in the text alone, without looking at the disk or
// following symbolic links.
std::string Resolve(const std::string& path, const std::string& base_directory) {
  if (path.empty() || path.front() == '/' || base_directory.empty()) return path;
  return (std::filesystem::path(base_directory) / path).lexically_normal().string();
}

Result<std::string> Path(const YAML::Node& node, const std::string& key,
                         const std::string& base_directory) {
  Result<std::string> text = Text(node, key);
  if (!text) return text;
  return Resolve(*text, base_directory);
}

Result<ClientAuth> ParseClientAuth(const YAML::Node& node) {
  static constexpr std::array<std::pair<std::string_view, ClientAuth>, 6> kNames = {{
      {"NoClientCert", ClientAuth::kNoClientCert},
      {"RequestClientCert", ClientAuth::kRequestClientCert},
      {"RequireAnyClientCert", ClientAuth::kRequireAnyClientCert},
      // The older name of the same policy, still found in files.
      {"RequireClientCert", ClientAuth::kRequireAnyClientCert},
      {"VerifyClientCertIfGiven", ClientAuth::kVerifyClientCertIfGiven},
      {"RequireAndVerifyClientCert", ClientAuth::kRequireAndVerifyClientCert},
  }};
  const Result<std::string> name = Text(node, "client_auth_type");
  if (!name) return name.error();
  // A null or empty value means the default policy, the same as leaving the key out; ParseTLS also
  // does not count it as a given client_auth_type.
  if (name->empty()) return ClientAuth::kNoClientCert;
  for (const auto& [known, value] : kNames) {
    if (known == *name) return value;
  }
  return Fault(node, "invalid client_auth_type \"" + *name +
                         "\" (one of NoClientCert, RequestClientCert, RequireAnyClientCert, "
                         "VerifyClientCertIfGiven, RequireAndVerifyClientCert)");
}

// The result is OpenSSL's number for the version, so that versions compare as plain integers:
// TLS12 is 0x0303 and TLS13 is 0x0304.
Result<int> ParseVersion(const YAML::Node& node, const std::string& key) {
  const Result<std::string> name = Text(node, key);
  if (!name) return name.error();
  const std::optional<int> number = TLSVersionNumber(*name);
  if (!number) {
    return Fault(
        node, "unknown TLS version \"" + *name + "\" in " + key + " (TLS10, TLS11, TLS12, TLS13)");
  }
  return *number;
}

// The cipher_suites list as written, checked: every name must be one Go
// knows.
Result<std::vector<std::string>> ParseCipherSuites(const YAML::Node& node) {
  Result<std::vector<std::string>> names = TextList(node, "cipher_suites");
  if (!names) return names.error();
  // Tests known and not whether openssl_name is empty, because a name can be valid and still have
  // no OpenSSL name here. The fault carries the line of the list, as TextList keeps the strings
  // but not their nodes.
  for (const std::string& name : *names) {
    if (!OpenSSLCipherName(name).known) {
      return Fault(node, "unknown cipher suite \"" + name + "\"");
    }
  }
  return names;
}

// OpenSSL's names of the TLS 1.0-1.2 suites among Go's names; TLS 1.3
// suites are not configurable, in Go as here.
std::vector<std::string> OpenSSLCipherNames(const std::vector<std::string>& go_names) {
  // Suites without an OpenSSL name are dropped and the rest keep their order, so the result can be
  // shorter than go_names.
  std::vector<std::string> openssl_names;
  for (const std::string& name : go_names) {
    CipherSuiteName suite = OpenSSLCipherName(name);
    if (!suite.openssl_name.empty()) openssl_names.push_back(std::move(suite.openssl_name));
  }
  return openssl_names;
}

// Returns OpenSSL's group names in the order written and does not keep the names from the file.
// Cipher suites differ: their Go names are kept because CheckHTTP2Ciphers compares against them.
Result<std::vector<std::string>> ParseCurves(const YAML::Node& node) {
  const Result<std::vector<std::string>> names = TextList(node, "curve_preferences");
  if (!names) return names.error();
  std::vector<std::string> openssl_names;
  for (const std::string& name : *names) {
    const std::optional<std::string> group = OpenSSLGroupName(name);
    if (!group) {
      return Fault(node,
                   "unknown curve \"" + name + "\" (CurveP256, CurveP384, CurveP521, X25519)");
    }
    openssl_names.push_back(*group);
  }
  return openssl_names;
}

// The settings that need the certificate and its key: with none of them the
// section leaves the port on plain HTTP, as the format has it.
bool AsksForTLS(const TLSServerConfig& tls, bool client_auth_given) {
  // client_auth_given comes in separately because tls.client_auth cannot tell a written
  // NoClientCert from the default. A section with nothing but "client_auth_type: NoClientCert"
  // therefore asks for TLS and then fails in CheckTLS for lack of a certificate, while one with
  // nothing but min_version leaves the port on plain HTTP.
  return !tls.cert_file.empty() || !tls.key_file.empty() || !tls.client_ca_file.empty() ||
         !tls.cert.empty() || !tls.key.empty() || !tls.client_ca.empty() || client_auth_given;
}

// VerifyClientCertIfGiven is left out on purpose: it lets a client connect without a certificate,
// and then there are no names to compare with client_allowed_sans.
bool RequiresCertificate(ClientAuth auth) {
  return auth == ClientAuth::kRequireAnyClientCert ||
         auth == ClientAuth::kRequireAndVerifyClientCert;
}

// What Go's library refuses before it opens the port. A max_version older
// than min_version is not among them: every handshake fails then, as there.
Status CheckTLS(const YAML::Node& section, const TLSServerConfig& tls) {
  // The certificate and the key are checked independently, so a cert_file may be paired with a key
  // given as text in the configuration. The first fault found is the one returned.
  if (tls.cert_file.empty() && tls.cert.empty()) {
    return Fault(section, "tls_server_config: missing one of cert or cert_file (the certificate)");
  }
  if (tls.key_file.empty() && tls.key.empty()) {
    return Fault(section, "tls_server_config: missing one of key or key_file (the private key)");
  }
  // The default policy counts as well: client_ca_file without any client_auth_type ends here,
  // because client_auth is still kNoClientCert.
  if ((!tls.client_ca_file.empty() || !tls.client_ca.empty()) &&
      tls.client_auth == ClientAuth::kNoClientCert) {
    return Fault(section,
                 "tls_server_config: client CAs are configured (client_ca_file or client_ca) but "
                 "client_auth_type is NoClientCert");
  }
  // Tests whether the list was given, not whether it has entries, so "client_allowed_sans: []"
  // also needs a policy that requires a certificate.
  if (tls.client_allowed_sans && !RequiresCertificate(tls.client_auth)) {
    return Fault(section,
                 "tls_server_config: client_allowed_sans requires client_auth_type to be one of "
                 "RequireAnyClientCert or RequireAndVerifyClientCert");
  }
  return {};
}

Result<std::optional<TLSServerConfig>> ParseTLS(const YAML::Node& section,
                                                const std::string& base_directory) {
  TLSServerConfig tls;
  // Set before the walk so that a min_version in the file replaces it. The dereference relies on
  // TLSVersionNumber knowing "TLS12".
  tls.min_version = *TLSVersionNumber("TLS12");
  bool client_auth_given = false;
  const auto visit = [&](const std::string& key, const YAML::Node& key_node,
                         const YAML::Node& value) -> Status {
    if (key == "cert_file") return Store(Path(value, key, base_directory), tls.cert_file);
    if (key == "key_file") return Store(Path(value, key, base_directory), tls.key_file);
    if (key == "client_ca_file") return Store(Path(value, key, base_directory), tls.client_ca_file);
    if (key == "cert") return Store(Text(value, key), tls.cert);
    if (key == "key") return Store(Text(value, key), tls.key);
    if (key == "client_ca") return Store(Text(value, key), tls.client_ca);
    if (key == "client_auth_type") {
      // A parsed client_auth_type is null or a scalar.
      client_auth_given = value.IsScalar() && !value.Scalar().empty();
      return Store(ParseClientAuth(value), tls.client_auth);
    }
    if (key == "min_version") return Store(ParseVersion(value, key), tls.min_version);
    if (key == "max_version") return Store(ParseVersion(value, key), tls.max_version);
    if (key == "cipher_suites") return Store(ParseCipherSuites(value), tls.go_cipher_suites);
    if (key == "curve_preferences") return Store(ParseCurves(value), tls.curves);
    if (key == "prefer_server_cipher_suites") {
      return Store(Boolean(value, key), tls.prefer_server_cipher_suites);
    }
    if (key == "client_allowed_sans") {
      // emplace makes the optional hold a list before Store fills it, so a null or empty value
      // still counts as given. If the list does not parse, the error leaves ParseTLS and the
      // half-filled tls is dropped with it.
      return Store(TextList(value, key), tls.client_allowed_sans.emplace());
    }
    return UnknownKey(key_node, key, "tls_server_config");
  };
  if (Status walked = WalkSection(section, "tls_server_config", visit); !walked) {
    return walked.error();
  }
  // Derived once the walk is done; without a cipher_suites key both lists are empty.
  tls.cipher_suites = OpenSSLCipherNames(tls.go_cipher_suites);
  // An empty optional is a success that means plain HTTP, not an error. Unknown keys and bad names
  // have already been refused by the walk, even in a section that ends up without TLS.
  if (!AsksForTLS(tls, client_auth_given)) return std::optional<TLSServerConfig>();
  if (Status checked = CheckTLS(section, tls); !checked) return checked.error();
  return std::optional<TLSServerConfig>(std::move(tls));
}

// The response headers the format lets a user set, and the values some of
// them are limited to. Names and values compare exactly, as Go's library
// compares them: "X-Frame-Options: DENY" is refused there, and here.
struct AllowedHeader {
  std::string_view name;
  std::vector<std::string_view> values;  // empty: any value
};

const std::vector<AllowedHeader>& AllowedHeaders() {
  static const std::vector<AllowedHeader> headers = {
      {"Strict-Transport-Security", {}},
      {"X-Content-Type-Options", {"nosniff"}},
      {"X-Frame-Options", {"deny", "sameorigin"}},
      {"X-XSS-Protection", {}},
      {"Content-Security-Policy", {}},
  };
  return headers;
}

Status CheckHeader(const YAML::Node& key_node, const std::string& name, const std::string& value) {
  for (const AllowedHeader& allowed : AllowedHeaders()) {
    if (allowed.name != name) continue;
    // A header without a value list takes any text, including the empty string that a null value
    // reads as.
    if (allowed.values.empty()) return {};
    std::string expected;
    for (const std::string_view accepted : allowed.values) {
      if (accepted == value) return {};
      // Builds the list for the message, separated by spaces. For X-Frame-Options with "DENY" it
      // ends as ["deny" "sameorigin"], after neither entry matched exactly.
      expected += (expected.empty() ? "\"" : " \"") + std::string(accepted) + "\"";
    }
    return Fault(key_node, "invalid value for " + name + ". Expected one of: [" + expected +
                               "], but got: \"" + value + "\"");
  }
  return Fault(key_node, "HTTP header \"" + name + "\" can not be configured");
}

Result<std::map<std::string, std::string>> ParseHeaders(const YAML::Node& section) {
  std::map<std::string, std::string> headers;
  const auto visit = [&](const std::string& name, const YAML::Node& key_node,
                         const YAML::Node& value) -> Status {
    Result<std::string> text = Text(value, "header " + name);
    if (!text) return text.error();
    if (Status allowed = CheckHeader(key_node, name, *text); !allowed) return allowed;
    headers[name] = std::move(*text);
    return {};
  };
  if (Status walked = WalkSection(section, "headers", visit); !walked) return walked.error();
  return headers;
}

// Writes straight into config, since the section fills two separate fields. A fault may leave
// headers set and http2 not, but ParseDocument then returns the error and drops config.
Status ParseHTTPServer(const YAML::Node& section, WebConfig& config) {
  const auto visit = [&](const std::string& key, const YAML::Node& key_node,
                         const YAML::Node& value) -> Status {
    if (key == "headers") return Store(ParseHeaders(value), config.headers);
    if (key == "http2") return Store(Boolean(value, key), config.http2);
    return UnknownKey(key_node, key, "http_server_config");
  };
  return WalkSection(section, "http_server_config", visit);
}

Result<std::chrono::nanoseconds> ParseInterval(const YAML::Node& node) {
  const Result<std::string> text = Text(node, "rate_limit interval");
  if (!text) return text.error();
  // A null or empty interval becomes zero, which means no limit.
  if (text->empty()) return std::chrono::nanoseconds(0);
  Result<std::chrono::nanoseconds> interval = utils::ParseDuration(*text);
  // ParseDuration sees only the text, so the line and the name of the setting are added here.
  if (!interval) return Fault(node, "rate_limit interval: " + interval.error().message);
  return interval;
}

Result<std::int64_t> ParseBurst(const YAML::Node& node) {
  std::int64_t burst = 0;
  // Decoding into 64 bits first lets the range test see the real number: 3000000000 decodes, but
  // is above 2147483647 and is refused. Null, 1.5 and -1 are refused too; 0 is accepted.
  if (!node.IsScalar() || !YAML::convert<std::int64_t>::decode(node, burst) || burst < 0 ||
      burst > std::numeric_limits<std::int32_t>::max()) {
    return Fault(node, "rate_limit burst must be a whole number of requests");
  }
  return burst;
}

Result<RateLimit> ParseRateLimit(const YAML::Node& section) {
  RateLimit limit;
  const auto visit = [&](const std::string& key, const YAML::Node& key_node,
                         const YAML::Node& value) -> Status {
    if (key == "interval") return Store(ParseInterval(value), limit.interval);
    if (key == "burst") return Store(ParseBurst(value), limit.burst);
    return UnknownKey(key_node, key, "rate_limit");
  };
  if (Status walked = WalkSection(section, "rate_limit", visit); !walked) return walked.error();
  return limit;
}

// Go's HTTP/2 server refuses to start when the TLS 1.0-1.2 suites it may
// use include none that HTTP/2 requires.
Status CheckHTTP2Ciphers(const YAML::Node& root, const WebConfig& config) {
  // http2 is true unless the file says otherwise, so this also applies to a file without
  // http_server_config. An empty suite list means none were chosen, and with a minimum of TLS 1.3
  // the older suites cannot be used; both leave nothing to check.
  if (!config.http2 || !config.tls || config.tls->go_cipher_suites.empty() ||
      config.tls->min_version >= TLS1_3_VERSION) {
    return {};
  }
  // One of the two names is enough. A list holding just TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384,
  // with http2 left at its default, reaches the fault below.
  for (const std::string& name : config.tls->go_cipher_suites) {
    if (name == "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256" ||
        name == "TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256") {
      return {};
    }
  }
  return Fault(root,
               "http2: cipher_suites is missing an HTTP/2-required AES_128_GCM_SHA256 cipher (need "
               "at least one of TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256 or "
               "TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256), or set http_server_config: http2: false");
}

Result<std::map<std::string, std::string>> ParseUsers(const YAML::Node& section) {
  std::map<std::string, std::string> users;
  const auto visit = [&](const std::string& user, const YAML::Node& key_node,
                         const YAML::Node& value) -> Status {
    Result<std::string> hash = Text(value, "the hash of user " + user);
    if (!hash) return hash.error();
    // The message names the user but leaves the hash out, so that the hash does not end up in a
    // log along with the error.
    if (!IsBcryptHash(*hash)) {
      return Fault(key_node, "basic_auth_users: the hash of user \"" + user +
                                 "\" is not a bcrypt hash ($2a$, $2b$ or $2y$)");
    }
    users[user] = std::move(*hash);
    return {};
  };
  if (Status walked = WalkSection(section, "basic_auth_users", visit); !walked) {
    return walked.error();
  }
  return users;
}

Result<WebConfig> ParseDocument(const YAML::Node& root, const std::string& base_directory) {
  WebConfig config;
  if (root.IsNull()) return config;  // an empty file changes nothing
  if (!root.IsMap()) return Fault(root, "the file must hold a mapping");
  const auto visit = [&](const std::string& key, const YAML::Node& key_node,
                         const YAML::Node& value) -> Status {
    if (key == "tls_server_config") return Store(ParseTLS(value, base_directory), config.tls);
    if (key == "http_server_config") return ParseHTTPServer(value, config);
    if (key == "basic_auth_users") return Store(ParseUsers(value), config.users);
    if (key == "rate_limit") return Store(ParseRateLimit(value), config.rate_limit);
    return UnknownKey(key_node, key, "");
  };
  // Calls the utils walker directly, because WalkSection would put a section name into its
  // messages and the root has none; its kind has been checked above.
  const Status walked = utils::WalkMapping(
      root, [](const YAML::Node& key) { return Status(Fault(key, "key must be a string")); },
      visit);
  if (!walked) return walked.error();
  // Needs both tls_server_config and http_server_config, and either may come first in the file, so
  // it has to wait for the end of the walk.
  if (Status http2 = CheckHTTP2Ciphers(root, config); !http2) return http2.error();
  return config;
}

}  // namespace

Result<WebConfig> ParseWebConfig(const std::string& text, const std::string& base_directory) {
  // yaml-cpp reports a malformed document by an exception; the walk itself
  // returns its faults as values.
  try {
    // YAML::Load reads the first document of the text; anything after a second "---" is not looked
    // at.
    return ParseDocument(YAML::Load(text), base_directory);
  } catch (const YAML::Exception& exception) {
    // The exception's text already holds the line and column, so AtLine is not used here.
    return Error{exception.what()};
  }
}

Result<WebConfig> LoadWebConfig(const std::string& path) {
  const std::string prefix = "web configuration file \"" + path + "\": ";
  Result<std::string> text = utils::ReadCappedFile(path, utils::kMaxConfigFileSize);
  if (!text) return Error{prefix + text.error().message};
  // "/etc/web/web.yml" gives "/etc/web". A bare "web.yml" gives an empty directory, and Resolve
  // then leaves relative paths as they are, to be taken from the working directory.
  const std::string directory = std::filesystem::path(path).parent_path().string();
  Result<WebConfig> config = ParseWebConfig(*text, directory);
  if (!config) return Error{prefix + config.error().message};
  return config;
}

}  // namespace fathomly::webconfig
