#include "webconfig/web_config.h"

#include <yaml-cpp/yaml.h>

#include <array>
#include <filesystem>
#include <string_view>

#include "utils/ascii.h"
#include "utils/capped_file.h"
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

Result<std::string> Text(const YAML::Node& node, const std::string& what) {
  if (node.IsNull()) return std::string();
  if (!node.IsScalar()) return Fault(node, what + " must be a string");
  return node.Scalar();
}

// Accepted for the format's sake; the value itself is not used.
Status CheckBoolean(const YAML::Node& node, const std::string& what) {
  bool value = false;
  if (!node.IsScalar() || !YAML::convert<bool>::decode(node, value)) {
    return Fault(node, what + " must be true or false");
  }
  return {};
}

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
  static constexpr std::array<std::pair<std::string_view, ClientAuth>, 5> kNames = {{
      {"NoClientCert", ClientAuth::kNoClientCert},
      {"RequestClientCert", ClientAuth::kRequestClientCert},
      {"RequireAnyClientCert", ClientAuth::kRequireAnyClientCert},
      {"VerifyClientCertIfGiven", ClientAuth::kVerifyClientCertIfGiven},
      {"RequireAndVerifyClientCert", ClientAuth::kRequireAndVerifyClientCert},
  }};
  const Result<std::string> name = Text(node, "client_auth_type");
  if (!name) return name.error();
  if (name->empty()) return ClientAuth::kNoClientCert;
  for (const auto& [known, value] : kNames) {
    if (known == *name) return value;
  }
  return Fault(node, "invalid client_auth_type \"" + *name +
                         "\" (one of NoClientCert, RequestClientCert, RequireAnyClientCert, "
                         "VerifyClientCertIfGiven, RequireAndVerifyClientCert)");
}

Result<int> ParseVersion(const YAML::Node& node, const std::string& key) {
  const Result<std::string> name = Text(node, key);
  if (!name) return name.error();
  const std::optional<int> number = TlsVersionNumber(*name);
  if (!number) {
    return Fault(
        node, "unknown TLS version \"" + *name + "\" in " + key + " (TLS10, TLS11, TLS12, TLS13)");
  }
  return *number;
}

Result<std::vector<std::string>> ParseCipherSuites(const YAML::Node& node) {
  const Result<std::vector<std::string>> names = TextList(node, "cipher_suites");
  if (!names) return names.error();
  std::vector<std::string> openssl_names;
  for (const std::string& name : *names) {
    const CipherSuiteName suite = OpenSslCipherName(name);
    if (!suite.known) return Fault(node, "unknown cipher suite \"" + name + "\"");
    if (!suite.openssl_name.empty()) openssl_names.push_back(suite.openssl_name);
  }
  return openssl_names;
}

Result<std::vector<std::string>> ParseCurves(const YAML::Node& node) {
  const Result<std::vector<std::string>> names = TextList(node, "curve_preferences");
  if (!names) return names.error();
  std::vector<std::string> openssl_names;
  for (const std::string& name : *names) {
    const std::optional<std::string> group = OpenSslGroupName(name);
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
bool AsksForTls(const TlsServerConfig& tls, bool client_auth_given) {
  return !tls.cert_file.empty() || !tls.key_file.empty() || !tls.client_ca_file.empty() ||
         client_auth_given;
}

bool VerifiesClients(ClientAuth auth) {
  return auth == ClientAuth::kVerifyClientCertIfGiven ||
         auth == ClientAuth::kRequireAndVerifyClientCert;
}

Status CheckTls(const YAML::Node& section, const TlsServerConfig& tls) {
  if (tls.cert_file.empty()) return Fault(section, "tls_server_config: missing cert_file");
  if (tls.key_file.empty()) return Fault(section, "tls_server_config: missing key_file");
  if (!tls.client_ca_file.empty() && tls.client_auth == ClientAuth::kNoClientCert) {
    return Fault(section,
                 "tls_server_config: client_ca_file is set but client_auth_type is NoClientCert");
  }
  if (tls.client_ca_file.empty() && VerifiesClients(tls.client_auth)) {
    return Fault(section,
                 "tls_server_config: client_auth_type verifies client certificates and needs "
                 "client_ca_file");
  }
  if (tls.max_version != 0 && tls.max_version < tls.min_version) {
    return Fault(section, "tls_server_config: max_version is older than min_version");
  }
  return {};
}

Result<std::optional<TlsServerConfig>> ParseTls(const YAML::Node& section,
                                                const std::string& base_directory) {
  TlsServerConfig tls;
  tls.min_version = *TlsVersionNumber("TLS12");
  bool client_auth_given = false;
  const auto visit = [&](const std::string& key, const YAML::Node& key_node,
                         const YAML::Node& value) -> Status {
    if (key == "cert_file") return Store(Path(value, key, base_directory), tls.cert_file);
    if (key == "key_file") return Store(Path(value, key, base_directory), tls.key_file);
    if (key == "client_ca_file") return Store(Path(value, key, base_directory), tls.client_ca_file);
    if (key == "client_auth_type") {
      // A parsed client_auth_type is null or a scalar.
      client_auth_given = value.IsScalar() && !value.Scalar().empty();
      return Store(ParseClientAuth(value), tls.client_auth);
    }
    if (key == "min_version") return Store(ParseVersion(value, key), tls.min_version);
    if (key == "max_version") return Store(ParseVersion(value, key), tls.max_version);
    if (key == "cipher_suites") return Store(ParseCipherSuites(value), tls.cipher_suites);
    if (key == "curve_preferences") return Store(ParseCurves(value), tls.curves);
    // OpenSSL's servers choose by their own order whenever a list is given, as
    // Go's do; the setting has no further effect in Go either.
    if (key == "prefer_server_cipher_suites") return CheckBoolean(value, key);
    if (key == "client_allowed_sans")
      return Fault(key_node, "client_allowed_sans is not supported");
    return UnknownKey(key_node, key, "tls_server_config");
  };
  if (Status walked = WalkSection(section, "tls_server_config", visit); !walked) {
    return walked.error();
  }
  if (!AsksForTls(tls, client_auth_given)) return std::optional<TlsServerConfig>();
  if (Status checked = CheckTls(section, tls); !checked) return checked.error();
  return std::optional<TlsServerConfig>(std::move(tls));
}

// The response headers the format lets a user set, and the values some of
// them are limited to (compared without regard to case).
struct AllowedHeader {
  std::string_view name;
  std::vector<std::string_view> values;  // empty: any value
};

const std::vector<AllowedHeader>& AllowedHeaders() {
  static const std::vector<AllowedHeader> headers = {
      {"Content-Security-Policy", {}},         {"X-Frame-Options", {"deny", "sameorigin"}},
      {"X-Content-Type-Options", {"nosniff"}}, {"X-XSS-Protection", {}},
      {"Strict-Transport-Security", {}},
  };
  return headers;
}

Status CheckHeader(const YAML::Node& key_node, const std::string& name, const std::string& value) {
  for (const AllowedHeader& allowed : AllowedHeaders()) {
    if (!utils::EqualsIgnoringAsciiCase(allowed.name, name)) continue;
    if (allowed.values.empty()) return {};
    for (const std::string_view accepted : allowed.values) {
      if (utils::EqualsIgnoringAsciiCase(accepted, value)) return {};
    }
    std::string expected;
    for (const std::string_view accepted : allowed.values) {
      expected += (expected.empty() ? "" : ", ") + std::string(accepted);
    }
    return Fault(key_node,
                 "invalid value \"" + value + "\" for header " + name + " (" + expected + ")");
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

Result<std::map<std::string, std::string>> ParseHttpServer(const YAML::Node& section) {
  std::map<std::string, std::string> headers;
  const auto visit = [&](const std::string& key, const YAML::Node& key_node,
                         const YAML::Node& value) -> Status {
    if (key == "headers") return Store(ParseHeaders(value), headers);
    // Accepted for the format's sake: this server speaks HTTP/1.1 only.
    if (key == "http2") return CheckBoolean(value, key);
    return UnknownKey(key_node, key, "http_server_config");
  };
  if (Status walked = WalkSection(section, "http_server_config", visit); !walked) {
    return walked.error();
  }
  return headers;
}

Result<std::map<std::string, std::string>> ParseUsers(const YAML::Node& section) {
  std::map<std::string, std::string> users;
  const auto visit = [&](const std::string& user, const YAML::Node& key_node,
                         const YAML::Node& value) -> Status {
    Result<std::string> hash = Text(value, "the hash of user " + user);
    if (!hash) return hash.error();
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
    if (key == "tls_server_config") return Store(ParseTls(value, base_directory), config.tls);
    if (key == "http_server_config") return Store(ParseHttpServer(value), config.headers);
    if (key == "basic_auth_users") return Store(ParseUsers(value), config.users);
    return UnknownKey(key_node, key, "");
  };
  const Status walked = utils::WalkMapping(
      root, [](const YAML::Node& key) { return Status(Fault(key, "key must be a string")); },
      visit);
  if (!walked) return walked.error();
  return config;
}

}  // namespace

Result<WebConfig> ParseWebConfig(const std::string& text, const std::string& base_directory) {
  // yaml-cpp reports a malformed document by an exception; the walk itself
  // returns its faults as values.
  try {
    return ParseDocument(YAML::Load(text), base_directory);
  } catch (const YAML::Exception& exception) {
    return Error{exception.what()};
  }
}

Result<WebConfig> LoadWebConfig(const std::string& path) {
  const std::string prefix = "web configuration file \"" + path + "\": ";
  Result<std::string> text = utils::ReadCappedFile(path, utils::kMaxConfigFileSize);
  if (!text) return Error{prefix + text.error().message};
  const std::string directory = std::filesystem::path(path).parent_path().string();
  Result<WebConfig> config = ParseWebConfig(*text, directory);
  if (!config) return Error{prefix + config.error().message};
  return config;
}

}  // namespace fathomly::webconfig
