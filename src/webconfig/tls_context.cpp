#include "webconfig/tls_context.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <string>

namespace fathomly::webconfig {
namespace {

using boost::asio::ssl::context;
using TlsContext = std::shared_ptr<context>;

// The reason of the last OpenSSL failure, and the queue emptied for the next.
std::string OpenSslReason() {
  const unsigned long code = ERR_peek_last_error();
  ERR_clear_error();
  if (code == 0) return "unknown OpenSSL error";
  char text[256] = {};
  ERR_error_string_n(code, text, sizeof(text));
  const char* reason = ERR_reason_error_string(code);
  return reason != nullptr ? reason : text;
}

Error FileError(const char* key, const std::string& path, const std::string& reason) {
  return Error{std::string("tls_server_config: ") + key + " \"" + path + "\": " + reason};
}

Status LoadCertificateAndKey(SSL_CTX* ssl, const TlsServerConfig& config) {
  if (SSL_CTX_use_certificate_chain_file(ssl, config.cert_file.c_str()) != 1) {
    return FileError("cert_file", config.cert_file, OpenSslReason());
  }
  if (SSL_CTX_use_PrivateKey_file(ssl, config.key_file.c_str(), SSL_FILETYPE_PEM) != 1) {
    return FileError("key_file", config.key_file, OpenSslReason());
  }
  if (SSL_CTX_check_private_key(ssl) != 1) {
    return FileError("key_file", config.key_file,
                     "does not match the certificate of cert_file: " + OpenSslReason());
  }
  return {};
}

// Accepts whatever certificate the client sent: the policies that ask for
// one without verifying it.
int AcceptAnyCertificate(int /*preverified*/, X509_STORE_CTX* /*store*/) { return 1; }

Status ApplyClientAuth(SSL_CTX* ssl, const TlsServerConfig& config) {
  if (!config.client_ca_file.empty()) {
    if (SSL_CTX_load_verify_locations(ssl, config.client_ca_file.c_str(), nullptr) != 1) {
      return FileError("client_ca_file", config.client_ca_file, OpenSslReason());
    }
    // The authorities named to the client in the handshake.
    STACK_OF(X509_NAME)* names = SSL_load_client_CA_file(config.client_ca_file.c_str());
    if (names == nullptr) {
      return FileError("client_ca_file", config.client_ca_file, OpenSslReason());
    }
    SSL_CTX_set_client_CA_list(ssl, names);
  }
  switch (config.client_auth) {
    case ClientAuth::kNoClientCert:
      SSL_CTX_set_verify(ssl, SSL_VERIFY_NONE, nullptr);
      break;
    case ClientAuth::kRequestClientCert:
      SSL_CTX_set_verify(ssl, SSL_VERIFY_PEER, AcceptAnyCertificate);
      break;
    case ClientAuth::kRequireAnyClientCert:
      SSL_CTX_set_verify(ssl, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT,
                         AcceptAnyCertificate);
      break;
    case ClientAuth::kVerifyClientCertIfGiven:
      SSL_CTX_set_verify(ssl, SSL_VERIFY_PEER, nullptr);
      break;
    case ClientAuth::kRequireAndVerifyClientCert:
      SSL_CTX_set_verify(ssl, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
      break;
  }
  // Resumed sessions keep the verified client: OpenSSL refuses to resume
  // them without a context identifier.
  static constexpr unsigned char kSessionContext[] = "fathomly";
  SSL_CTX_set_session_id_context(ssl, kSessionContext, sizeof(kSessionContext) - 1);
  return {};
}

std::string Join(const std::vector<std::string>& names) {
  std::string joined;
  for (const std::string& name : names) joined += (joined.empty() ? "" : ":") + name;
  return joined;
}

Status ApplyProtocol(SSL_CTX* ssl, const TlsServerConfig& config) {
  if (config.min_version < TLS1_2_VERSION) {
    // OpenSSL 3 allows TLS 1.0 and 1.1, whose handshakes sign with SHA-1,
    // only at security level 0; the file asked for them explicitly.
    SSL_CTX_set_security_level(ssl, 0);
  }
  if (SSL_CTX_set_min_proto_version(ssl, config.min_version) != 1 ||
      SSL_CTX_set_max_proto_version(ssl, config.max_version) != 1) {
    return Error{"tls_server_config: TLS versions: " + OpenSslReason()};
  }
  if (!config.cipher_suites.empty()) {
    if (SSL_CTX_set_cipher_list(ssl, Join(config.cipher_suites).c_str()) != 1) {
      return Error{"tls_server_config: cipher_suites: " + OpenSslReason()};
    }
    SSL_CTX_set_options(ssl, SSL_OP_CIPHER_SERVER_PREFERENCE);
  }
  if (!config.curves.empty() && SSL_CTX_set1_groups_list(ssl, Join(config.curves).c_str()) != 1) {
    return Error{"tls_server_config: curve_preferences: " + OpenSslReason()};
  }
  return {};
}

}  // namespace

Result<TlsContext> NewTlsContext(const TlsServerConfig& config) {
  auto tls = std::make_shared<context>(context::tls_server);
  SSL_CTX* ssl = tls->native_handle();
  ERR_clear_error();
  SSL_CTX_set_options(ssl, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
  // Idle kept-alive connections give their record buffers back.
  SSL_CTX_set_mode(ssl, SSL_MODE_RELEASE_BUFFERS);
  if (Status applied = ApplyProtocol(ssl, config); !applied) return applied.error();
  if (Status loaded = LoadCertificateAndKey(ssl, config); !loaded) return loaded.error();
  if (Status applied = ApplyClientAuth(ssl, config); !applied) return applied.error();
  return tls;
}

}  // namespace fathomly::webconfig
