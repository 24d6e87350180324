#include "webconfig/web_config.h"

#include <yaml-cpp/yaml.h>

#include <array>
#include <filesystem>
#include <string_view>

#include "utils/ascii.h"
#include "utils/capped_file.h"
#include "webconfig/password_hash.h"
#include "webconfig/tls_names.h"

namespace fathomly::webconfig {
namespace {

// A fault in the document; carries the line it was found on.
struct Fault {
  std::string message;
};

std::string AtLine(const YAML::Node& node, const std::string& message) {
  const YAML::Mark mark = node.Mark();
  if (mark.is_null()) return message;
  return "line " + std::to_string(mark.line + 1) + ": " + message;
}

[[noreturn]] void Fail(const YAML::Node& node, const std::string& message) {
  throw Fault{AtLine(node, message)};
}

void RequireMap(const YAML::Node& node, const std::string& what) {
  if (!node.IsMap() && !node.IsNull()) Fail(node, what + " must be a mapping");
}

std::string Text(const YAML::Node& node, const std::string& what) {
  if (node.IsNull()) return "";
  if (!node.IsScalar()) Fail(node, what + " must be a string");
  return node.Scalar();
}

bool Boolean(const YAML::Node& node, const std::string& what) {
  bool value = false;
  if (!node.IsScalar() || !YAML::convert<bool>::decode(node, value)) {
    Fail(node, what + " must be true or false");
  }
  return value;
}

std::vector<std::string> TextList(const YAML::Node& node, const std::string& what) {
  if (node.IsNull()) return {};
  if (!node.IsSequence()) Fail(node, what + " must be a list of strings");
  std::vector<std::string> items;
  for (const YAML::Node& item : node) items.push_back(Text(item, what + " entry"));
  return items;
}

// Each (key, value) of a mapping; a key that is not a string is a fault.
template <typename Visit>
void ForEachEntry(const YAML::Node& map, const std::string& what, Visit&& visit) {
  RequireMap(map, what);
  if (map.IsNull()) return;
  for (const auto& entry : map) {
    visit(Text(entry.first, what + " key"), entry.first, entry.second);
  }
}

[[noreturn]] void UnknownKey(const YAML::Node& key, const std::string& name,
                             const std::string& section) {
  Fail(key, "unknown key \"" + name + "\"" + (section.empty() ? "" : " in " + section));
}

std::string Resolve(const std::string& path, const std::string& base_directory) {
  if (path.empty() || path.front() == '/' || base_directory.empty()) return path;
  return (std::filesystem::path(base_directory) / path).lexically_normal().string();
}

ClientAuth ParseClientAuth(const YAML::Node& node) {
  static constexpr std::array<std::pair<std::string_view, ClientAuth>, 5> kNames = {{
      {"NoClientCert", ClientAuth::kNoClientCert},
      {"RequestClientCert", ClientAuth::kRequestClientCert},
      {"RequireAnyClientCert", ClientAuth::kRequireAnyClientCert},
      {"VerifyClientCertIfGiven", ClientAuth::kVerifyClientCertIfGiven},
      {"RequireAndVerifyClientCert", ClientAuth::kRequireAndVerifyClientCert},
  }};
  const std::string name = Text(node, "client_auth_type");
  if (name.empty()) return ClientAuth::kNoClientCert;
  for (const auto& [known, value] : kNames) {
    if (known == name) return value;
  }
  Fail(node, "invalid client_auth_type \"" + name +
                 "\" (one of NoClientCert, RequestClientCert, RequireAnyClientCert, "
                 "VerifyClientCertIfGiven, RequireAndVerifyClientCert)");
}

int ParseVersion(const YAML::Node& node, const std::string& key) {
  const std::string name = Text(node, key);
  const std::optional<int> number = TlsVersionNumber(name);
  if (!number) {
    Fail(node, "unknown TLS version \"" + name + "\" in " + key + " (TLS10, TLS11, TLS12, TLS13)");
  }
  return *number;
}

std::vector<std::string> ParseCipherSuites(const YAML::Node& node) {
  std::vector<std::string> openssl_names;
  for (const std::string& name : TextList(node, "cipher_suites")) {
    const CipherSuiteName suite = OpenSslCipherName(name);
    if (!suite.known) Fail(node, "unknown cipher suite \"" + name + "\"");
    if (!suite.openssl_name.empty()) openssl_names.push_back(suite.openssl_name);
  }
  return openssl_names;
}

std::vector<std::string> ParseCurves(const YAML::Node& node) {
  std::vector<std::string> openssl_names;
  for (const std::string& name : TextList(node, "curve_preferences")) {
    const std::optional<std::string> group = OpenSslGroupName(name);
    if (!group) {
      Fail(node, "unknown curve \"" + name + "\" (CurveP256, CurveP384, CurveP521, X25519)");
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

void CheckTls(const YAML::Node& section, const TlsServerConfig& tls) {
  if (tls.cert_file.empty()) Fail(section, "tls_server_config: missing cert_file");
  if (tls.key_file.empty()) Fail(section, "tls_server_config: missing key_file");
  if (!tls.client_ca_file.empty() && tls.client_auth == ClientAuth::kNoClientCert) {
    Fail(section, "tls_server_config: client_ca_file is set but client_auth_type is NoClientCert");
  }
  if (tls.client_ca_file.empty() && VerifiesClients(tls.client_auth)) {
    Fail(section,
         "tls_server_config: client_auth_type verifies client certificates and needs "
         "client_ca_file");
  }
  if (tls.max_version != 0 && tls.max_version < tls.min_version) {
    Fail(section, "tls_server_config: max_version is older than min_version");
  }
}

std::optional<TlsServerConfig> ParseTls(const YAML::Node& section,
                                        const std::string& base_directory) {
  TlsServerConfig tls;
  tls.min_version = *TlsVersionNumber("TLS12");
  bool client_auth_given = false;
  ForEachEntry(section, "tls_server_config",
               [&](const std::string& key, const YAML::Node& key_node, const YAML::Node& value) {
                 if (key == "cert_file") {
                   tls.cert_file = Resolve(Text(value, key), base_directory);
                 } else if (key == "key_file") {
                   tls.key_file = Resolve(Text(value, key), base_directory);
                 } else if (key == "client_ca_file") {
                   tls.client_ca_file = Resolve(Text(value, key), base_directory);
                 } else if (key == "client_auth_type") {
                   tls.client_auth = ParseClientAuth(value);
                   client_auth_given = !Text(value, key).empty();
                 } else if (key == "min_version") {
                   tls.min_version = ParseVersion(value, key);
                 } else if (key == "max_version") {
                   tls.max_version = ParseVersion(value, key);
                 } else if (key == "cipher_suites") {
                   tls.cipher_suites = ParseCipherSuites(value);
                 } else if (key == "curve_preferences") {
                   tls.curves = ParseCurves(value);
                 } else if (key == "prefer_server_cipher_suites") {
                   // OpenSSL's servers choose by their own order whenever a
                   // list is given, as Go's do; the setting has no further
                   // effect in Go either.
                   Boolean(value, key);
                 } else if (key == "client_allowed_sans") {
                   Fail(key_node, "client_allowed_sans is not supported");
                 } else {
                   UnknownKey(key_node, key, "tls_server_config");
                 }
               });
  if (!AsksForTls(tls, client_auth_given)) return std::nullopt;
  CheckTls(section, tls);
  return tls;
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

void CheckHeader(const YAML::Node& key_node, const std::string& name, const std::string& value) {
  for (const AllowedHeader& allowed : AllowedHeaders()) {
    if (!utils::EqualsIgnoringAsciiCase(allowed.name, name)) continue;
    if (allowed.values.empty()) return;
    for (const std::string_view accepted : allowed.values) {
      if (utils::EqualsIgnoringAsciiCase(accepted, value)) return;
    }
    std::string expected;
    for (const std::string_view accepted : allowed.values) {
      expected += (expected.empty() ? "" : ", ") + std::string(accepted);
    }
    Fail(key_node, "invalid value \"" + value + "\" for header " + name + " (" + expected + ")");
  }
  Fail(key_node, "HTTP header \"" + name + "\" can not be configured");
}

std::map<std::string, std::string> ParseHeaders(const YAML::Node& section) {
  std::map<std::string, std::string> headers;
  ForEachEntry(section, "headers",
               [&](const std::string& name, const YAML::Node& key_node, const YAML::Node& value) {
                 const std::string text = Text(value, "header " + name);
                 CheckHeader(key_node, name, text);
                 headers[name] = text;
               });
  return headers;
}

std::map<std::string, std::string> ParseHttpServer(const YAML::Node& section) {
  std::map<std::string, std::string> headers;
  ForEachEntry(section, "http_server_config",
               [&](const std::string& key, const YAML::Node& key_node, const YAML::Node& value) {
                 if (key == "headers") {
                   headers = ParseHeaders(value);
                 } else if (key == "http2") {
                   // Accepted for the format's sake: this server speaks
                   // HTTP/1.1 only.
                   Boolean(value, key);
                 } else {
                   UnknownKey(key_node, key, "http_server_config");
                 }
               });
  return headers;
}

std::map<std::string, std::string> ParseUsers(const YAML::Node& section) {
  std::map<std::string, std::string> users;
  ForEachEntry(section, "basic_auth_users",
               [&](const std::string& user, const YAML::Node& key_node, const YAML::Node& value) {
                 const std::string hash = Text(value, "the hash of user " + user);
                 if (!IsBcryptHash(hash)) {
                   Fail(key_node, "basic_auth_users: the hash of user \"" + user +
                                      "\" is not a bcrypt hash ($2a$, $2b$ or $2y$)");
                 }
                 users[user] = hash;
               });
  return users;
}

WebConfig ParseDocument(const YAML::Node& root, const std::string& base_directory) {
  WebConfig config;
  if (root.IsNull()) return config;  // an empty file changes nothing
  if (!root.IsMap()) Fail(root, "the file must hold a mapping");
  for (const auto& entry : root) {
    const std::string key = Text(entry.first, "key");
    if (key == "tls_server_config") {
      config.tls = ParseTls(entry.second, base_directory);
    } else if (key == "http_server_config") {
      config.headers = ParseHttpServer(entry.second);
    } else if (key == "basic_auth_users") {
      config.users = ParseUsers(entry.second);
    } else {
      UnknownKey(entry.first, key, "");
    }
  }
  return config;
}

}  // namespace

Result<WebConfig> ParseWebConfig(const std::string& text, const std::string& base_directory) {
  try {
    return ParseDocument(YAML::Load(text), base_directory);
  } catch (const Fault& fault) {
    return Error{fault.message};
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
