#include "webconfig/tls_context.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "utils/capped_file.h"

namespace fathomly::webconfig {
namespace {

using boost::asio::ssl::context;
using TLSContext = std::shared_ptr<context>;

// A context and what its verification callback reads: the allowed subject
// alternative names live exactly as long as the context.
struct ContextWithSans {
  context tls{context::tls_server};
  std::vector<std::string> allowed_sans;
};

// Certificates and keys are a few KiB; a chain of a dozen is far below this.
constexpr std::size_t kMaxPemFileSize = 1024 * 1024;

// The reason of the last OpenSSL failure, and the queue emptied for the next.
std::string OpenSSLReason() {
  const unsigned long code = ERR_peek_last_error();
  ERR_clear_error();
  if (code == 0) return "unknown OpenSSL error";
  char text[256] = {};
  ERR_error_string_n(code, text, sizeof(text));
  const char* reason = ERR_reason_error_string(code);
  return reason != nullptr ? reason : text;
}

Error SettingError(const char* key, const std::string& path, const std::string& reason) {
  const std::string where = path.empty() ? "" : " \"" + path + "\"";
  return Error{std::string("tls_server_config: ") + key + where + ": " + reason};
}

// PEM text from the file at path, or the text given in the file itself.
struct PemSource {
  const char* file_key;
  const std::string& path;
  const char* inline_key;
  const std::string& text;

  const char* key() const { return path.empty() ? inline_key : file_key; }
};

Result<std::string> ReadPem(const PemSource& source) {
  if (source.path.empty()) return source.text;
  Result<std::string> text = utils::ReadCappedFile(source.path, kMaxPemFileSize);
  // The reader's error names the path already ("open <path>: no such file
  // or directory").
  if (!text)
    return Error{std::string("tls_server_config: ") + source.file_key + ": " +
                 text.error().message};
  return text;
}

using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;
using Certificate = std::unique_ptr<X509, decltype(&X509_free)>;

Bio MemoryBio(const std::string& text) {
  return Bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())), &BIO_free);
}

// Every certificate in the PEM text, in order. Text that is no PEM at all
// gives none; a damaged certificate is an error.
Result<std::vector<Certificate>> ReadCertificates(const std::string& text) {
  std::vector<Certificate> certificates;
  Bio bio = MemoryBio(text);
  if (bio == nullptr) return Error{OpenSSLReason()};
  ERR_clear_error();
  while (X509* read = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
    certificates.emplace_back(read, &X509_free);
  }
  // The end of the text is reported as "no start line": nothing more to read.
  const unsigned long last = ERR_peek_last_error();
  if (last != 0 && ERR_GET_REASON(last) != PEM_R_NO_START_LINE) return Error{OpenSSLReason()};
  ERR_clear_error();
  return certificates;
}

Status UseCertificateChain(SSL_CTX* ssl, const PemSource& source) {
  Result<std::string> text = ReadPem(source);
  if (!text) return text.error();
  Result<std::vector<Certificate>> chain = ReadCertificates(*text);
  if (!chain) return SettingError(source.key(), source.path, chain.error().message);
  if (chain->empty()) {
    return SettingError(source.key(), source.path,
                        "the certificate is missing: no PEM \"CERTIFICATE\" block found");
  }
  if (SSL_CTX_use_certificate(ssl, chain->front().get()) != 1) {
    return SettingError(source.key(), source.path, OpenSSLReason());
  }
  for (std::size_t i = 1; i < chain->size(); ++i) {
    if (SSL_CTX_add0_chain_cert(ssl, (*chain)[i].get()) != 1) {
      return SettingError(source.key(), source.path, OpenSSLReason());
    }
    (void)(*chain)[i].release();  // the context owns it now
  }
  return {};
}

// OpenSSL refuses a key that does not belong to the certificate already in
// place as it sets it.
bool IsKeyMismatch() {
  const unsigned long code = ERR_peek_last_error();
  return ERR_GET_LIB(code) == ERR_LIB_X509 && ERR_GET_REASON(code) == X509_R_KEY_VALUES_MISMATCH;
}

Status UsePrivateKey(SSL_CTX* ssl, const PemSource& source, const char* certificate_key) {
  Result<std::string> text = ReadPem(source);
  if (!text) return text.error();
  if (text->find("-----BEGIN") == std::string::npos) {
    return SettingError(source.key(), source.path,
                        "the private key is missing: no PEM private key block found");
  }
  Bio bio = MemoryBio(*text);
  ERR_clear_error();
  const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      bio == nullptr ? nullptr : PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr),
      &EVP_PKEY_free);
  if (key == nullptr) return SettingError(source.key(), source.path, OpenSSLReason());
  if (SSL_CTX_use_PrivateKey(ssl, key.get()) != 1) {
    const std::string mismatch =
        IsKeyMismatch() ? std::string("does not match the certificate of ") + certificate_key + ": "
                        : "";
    return SettingError(source.key(), source.path, mismatch + OpenSSLReason());
  }
  return {};
}

Status LoadCertificateAndKey(SSL_CTX* ssl, const TLSServerConfig& config) {
  const PemSource cert{"cert_file", config.cert_file, "cert", config.cert};
  const PemSource key{"key_file", config.key_file, "key", config.key};
  if (Status used = UseCertificateChain(ssl, cert); !used) return used;
  if (Status used = UsePrivateKey(ssl, key, cert.key()); !used) return used;
  if (SSL_CTX_check_private_key(ssl) != 1) {
    return SettingError(
        key.key(), key.path,
        std::string("does not match the certificate of ") + cert.key() + ": " + OpenSSLReason());
  }
  return {};
}

// The client CAs as trust anchors, and their names sent to the client in the
// handshake.
Status UseClientCas(SSL_CTX* ssl, const PemSource& source) {
  Result<std::string> text = ReadPem(source);
  if (!text) return text.error();
  Result<std::vector<Certificate>> authorities = ReadCertificates(*text);
  if (!authorities) return SettingError(source.key(), source.path, authorities.error().message);
  if (authorities->empty()) {
    return SettingError(source.key(), source.path, "no PEM \"CERTIFICATE\" block found");
  }
  X509_STORE* store = SSL_CTX_get_cert_store(ssl);
  for (const Certificate& authority : *authorities) {
    if (X509_STORE_add_cert(store, authority.get()) != 1 ||
        SSL_CTX_add_client_CA(ssl, authority.get()) != 1) {
      return SettingError(source.key(), source.path, OpenSSLReason());
    }
  }
  return {};
}

// The subject alternative names of a certificate, written as Go writes them.
std::vector<std::string> SubjectAlternativeNames(X509* certificate) {
  std::vector<std::string> names;
  const std::unique_ptr<GENERAL_NAMES, decltype(&GENERAL_NAMES_free)> all(
      static_cast<GENERAL_NAMES*>(
          X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr)),
      &GENERAL_NAMES_free);
  if (all == nullptr) return names;
  for (int i = 0; i < sk_GENERAL_NAME_num(all.get()); ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(all.get(), i);
    const ASN1_STRING* value = nullptr;
    if (name->type == GEN_DNS || name->type == GEN_EMAIL || name->type == GEN_URI) {
      value = name->d.ia5;
      names.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                         static_cast<std::size_t>(ASN1_STRING_length(value)));
    } else if (name->type == GEN_IPADD) {
      value = name->d.iPAddress;
      const int length = ASN1_STRING_length(value);
      char text[INET6_ADDRSTRLEN] = {};
      const int family = length == 4 ? AF_INET : AF_INET6;
      if ((length == 4 || length == 16) &&
          inet_ntop(family, ASN1_STRING_get0_data(value), text, sizeof(text)) != nullptr) {
        names.emplace_back(text);
      }
    }
  }
  return names;
}

// Runs OpenSSL's verification of the client's chain (with the callback the
// policy chose), then asks its certificate for an allowed name.
int VerifyAllowedSans(X509_STORE_CTX* store, void* argument) {
  const auto* allowed = static_cast<const std::vector<std::string>*>(argument);
  const int verified = X509_verify_cert(store);
  if (verified != 1) return verified;
  for (const std::string& name : SubjectAlternativeNames(X509_STORE_CTX_get0_cert(store))) {
    if (std::find(allowed->begin(), allowed->end(), name) != allowed->end()) return 1;
  }
  X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
  return 0;
}

// Accepts whatever certificate the client sent: the policies that ask for
// one without verifying it.
int AcceptAnyCertificate(int /*preverified*/, X509_STORE_CTX* /*store*/) { return 1; }

Status ApplyClientAuth(ContextWithSans& holder, const TLSServerConfig& config) {
  SSL_CTX* ssl = holder.tls.native_handle();
  const PemSource cas{"client_ca_file", config.client_ca_file, "client_ca", config.client_ca};
  if (!cas.path.empty() || !cas.text.empty()) {
    if (Status used = UseClientCas(ssl, cas); !used) return used;
  } else if (config.client_auth == ClientAuth::kVerifyClientCertIfGiven ||
             config.client_auth == ClientAuth::kRequireAndVerifyClientCert) {
    // No CA of its own: client certificates are verified against the
    // system's trust store, as Go does.
    if (SSL_CTX_set_default_verify_paths(ssl) != 1) {
      return Error{"tls_server_config: the system's trust store: " + OpenSSLReason()};
    }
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
  if (config.client_allowed_sans) {
    holder.allowed_sans = *config.client_allowed_sans;
    SSL_CTX_set_cert_verify_callback(ssl, VerifyAllowedSans, &holder.allowed_sans);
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

Status ApplyProtocol(SSL_CTX* ssl, const TLSServerConfig& config) {
  if (std::min(config.min_version, config.max_version == 0 ? config.min_version
                                                           : config.max_version) < TLS1_2_VERSION) {
    // OpenSSL 3 allows TLS 1.0 and 1.1, whose handshakes sign with SHA-1,
    // only at security level 0; the file asked for them explicitly.
    SSL_CTX_set_security_level(ssl, 0);
  }
  // A max_version older than min_version leaves no version: every handshake
  // fails, as it does in Go.
  if (SSL_CTX_set_min_proto_version(ssl, config.min_version) != 1 ||
      SSL_CTX_set_max_proto_version(ssl, config.max_version) != 1) {
    return Error{"tls_server_config: TLS versions: " + OpenSSLReason()};
  }
  if (!config.cipher_suites.empty() &&
      SSL_CTX_set_cipher_list(ssl, Join(config.cipher_suites).c_str()) != 1) {
    return Error{"tls_server_config: cipher_suites: " + OpenSSLReason()};
  }
  if (config.prefer_server_cipher_suites) {
    SSL_CTX_set_options(ssl, SSL_OP_CIPHER_SERVER_PREFERENCE);
  } else {
    SSL_CTX_clear_options(ssl, SSL_OP_CIPHER_SERVER_PREFERENCE);
  }
  if (!config.curves.empty() && SSL_CTX_set1_groups_list(ssl, Join(config.curves).c_str()) != 1) {
    return Error{"tls_server_config: curve_preferences: " + OpenSSLReason()};
  }
  return {};
}

}  // namespace

Result<TLSContext> NewTLSContext(const TLSServerConfig& config) {
  auto holder = std::make_shared<ContextWithSans>();
  SSL_CTX* ssl = holder->tls.native_handle();
  ERR_clear_error();
  SSL_CTX_set_options(ssl, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
  // Idle kept-alive connections give their record buffers back.
  SSL_CTX_set_mode(ssl, SSL_MODE_RELEASE_BUFFERS);
  if (Status applied = ApplyProtocol(ssl, config); !applied) return applied.error();
  if (Status loaded = LoadCertificateAndKey(ssl, config); !loaded) return loaded.error();
  if (Status applied = ApplyClientAuth(*holder, config); !applied) return applied.error();
  return TLSContext(holder, &holder->tls);
}

}  // namespace fathomly::webconfig
