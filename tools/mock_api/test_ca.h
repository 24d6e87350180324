#pragma once
// A certificate authority made up at start-up, and a server certificate for
// 127.0.0.1, ::1 and localhost signed by it. Clients trust the mock by
// trusting the authority's PEM file; nothing ever turns verification off.

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

namespace fathomly::mock {

struct KeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertificateDeleter {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using Certificate = std::unique_ptr<X509, CertificateDeleter>;

struct TestCA {
  Key ca_key;
  Certificate ca_certificate;
  Key server_key;
  Certificate server_certificate;
};

// Throws std::runtime_error when OpenSSL fails.
TestCA MakeTestCA();

// A new P-256 key.
Key NewKey();

// What a certificate issued by the test CA is for.
enum class Usage {
  kServer,  // TLS servers at 127.0.0.1, ::1 and localhost
  kClient,  // TLS clients: DNS scraper.example, e-mail scraper@example.org,
            // IP 192.0.2.7, URI spiffe://example.org/scraper
};

// A certificate for key named common_name, signed by the CA.
Certificate IssueCertificate(const TestCA& ca, EVP_PKEY* key, const char* common_name, Usage usage);

// The certificate in PEM form.
std::string ToPEM(X509* certificate);

// The private key in unencrypted PEM form (PKCS #8).
std::string KeyToPEM(EVP_PKEY* key);

}  // namespace fathomly::mock
