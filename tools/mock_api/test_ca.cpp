/*
 * Creates a throwaway certificate authority and certificates signed by it, all in memory through
 * OpenSSL. A certificate starts in NewCertificate with its names, dates and public key, gets its
 * extensions from AddExtension, and is signed last, because the signature covers everything before
 * it. MakeTestCA builds the authority first, since IssueCertificate needs its certificate and key.
 * OpenSSL failures end in Check, which throws. Keys and serial numbers are drawn anew on each
 * call, so a client has to trust the PEM of the authority actually in use.
 */
#include "test_ca.h"

#include <openssl/bio.h>
#include <openssl/buffer.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace fathomly::mock {
namespace {

// Seven days, 604,800 seconds, counted from the moment a certificate is made.
constexpr long kValidSeconds = 7L * 24 * 3600;

// Reports the oldest error in OpenSSL's queue for this thread. It throws, so anything held by a
// raw pointer must be freed before the call.
void Check(bool ok, const char* what) {
  if (ok) return;
  char detail[256] = {};
  ERR_error_string_n(ERR_get_error(), detail, sizeof(detail));
  throw std::runtime_error(std::string(what) + ": " + detail);
}

// Value uses OpenSSL's configuration syntax. The context supplies the certificates that "hash" and
// "keyid" read their keys from; an authority extending itself passes the same certificate twice.
void AddExtension(X509* certificate, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  Check(extension != nullptr, "making a certificate extension");
  const int added = X509_add_ext(certificate, extension, -1);
  // X509_add_ext stores a copy, so this one is freed whether or not adding worked, and before
  // Check can throw.
  X509_EXTENSION_free(extension);
  Check(added == 1, "adding a certificate extension");
}

// A certificate for subject_key named common_name; issuer null: self-signed.
Certificate NewCertificate(EVP_PKEY* subject_key, const char* common_name, X509* issuer) {
  Certificate certificate(X509_new());
  Check(certificate != nullptr, "allocating a certificate");
  X509* cert = certificate.get();
  // The field counts from zero: 2 means X.509 version 3, which extensions require.
  Check(X509_set_version(cert, 2) == 1, "setting the version");
  unsigned char serial_bytes[8];
  Check(RAND_bytes(serial_bytes, sizeof(serial_bytes)) == 1, "drawing a serial number");
  long serial = 0;
  for (const unsigned char byte : serial_bytes) serial = (serial << 8) | byte;
  // Eight random bytes fill a 64-bit long, and the mask clears its sign bit so that the serial
  // number is not negative.
  Check(ASN1_INTEGER_set(X509_get_serialNumber(cert), serial & 0x7FFFFFFFFFFFFFFFL) == 1,
        "setting the serial number");
  // Starting an hour in the past lets a client whose clock is a little slow accept the
  // certificate.
  Check(X509_gmtime_adj(X509_getm_notBefore(cert), -3600) != nullptr, "setting notBefore");
  Check(X509_gmtime_adj(X509_getm_notAfter(cert), kValidSeconds) != nullptr, "setting notAfter");
  Check(X509_set_pubkey(cert, subject_key) == 1, "setting the public key");
  // This points into the certificate, so the entries added below change it directly and the name
  // must not be freed.
  X509_NAME* name = X509_get_subject_name(cert);
  Check(X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("fathomly tests"), -1, -1,
                                   0) == 1,
        "naming the subject");
  Check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>(common_name), -1, -1,
                                   0) == 1,
        "naming the subject");
  // Must follow the subject entries: a self-signed certificate copies its own finished name here.
  Check(X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name) == 1,
        "naming the issuer");
  return certificate;
}

void Sign(X509* certificate, EVP_PKEY* issuer_key) {
  // X509_sign returns the signature's size, and 0 on failure.
  Check(X509_sign(certificate, issuer_key, EVP_sha256()) > 0, "signing a certificate");
}

}  // namespace

Key NewKey() {
  Key key(EVP_EC_gen("P-256"));
  Check(key != nullptr, "generating a key");
  return key;
}

// Reads only the authority's certificate and key from ca, which is why MakeTestCA can call it
// before the server fields are set. The caller keeps ownership of key.
Certificate IssueCertificate(const TestCA& ca, EVP_PKEY* key, const char* common_name,
                             Usage usage) {
  X509* authority = ca.ca_certificate.get();
  Certificate issued = NewCertificate(key, common_name, authority);
  X509* cert = issued.get();
  AddExtension(cert, authority, NID_basic_constraints, "critical,CA:FALSE");
  AddExtension(cert, authority, NID_key_usage, "critical,digitalSignature");
  if (usage == Usage::kServer) {
    AddExtension(cert, authority, NID_ext_key_usage, "serverAuth");
    // Clients match the host against these entries, and a literal address needs an IP entry, not a
    // DNS one.
    AddExtension(cert, authority, NID_subject_alt_name,
                 "IP:127.0.0.1,IP:0:0:0:0:0:0:0:1,DNS:localhost");
  } else {
    AddExtension(cert, authority, NID_ext_key_usage, "clientAuth");
    // One name of each kind, for servers that allow clients by name.
    AddExtension(cert, authority, NID_subject_alt_name,
                 "DNS:scraper.example,email:scraper@example.org,IP:192.0.2.7,"
                 "URI:spiffe://example.org/scraper");
  }
  // Copies the authority's subject key identifier, so MakeTestCA must have added that first.
  AddExtension(cert, authority, NID_authority_key_identifier, "keyid");
  Sign(cert, ca.ca_key.get());
  return issued;
}

TestCA MakeTestCA() {
  TestCA ca;
  ca.ca_key = NewKey();
  ca.ca_certificate = NewCertificate(ca.ca_key.get(), "fathomly mock API test CA", nullptr);
  X509* authority = ca.ca_certificate.get();
  AddExtension(authority, authority, NID_basic_constraints, "critical,CA:TRUE");
  // Without keyCertSign, verifiers would refuse this certificate as an issuer.
  AddExtension(authority, authority, NID_key_usage, "critical,keyCertSign,cRLSign");
  AddExtension(authority, authority, NID_subject_key_identifier, "hash");
  Sign(authority, ca.ca_key.get());

  ca.server_key = NewKey();
  ca.server_certificate = IssueCertificate(ca, ca.server_key.get(), "127.0.0.1", Usage::kServer);
  return ca;
}

std::string ToPEM(X509* certificate) {
  const std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  Check(bio != nullptr && PEM_write_bio_X509(bio.get(), certificate) == 1, "writing PEM");
  BUF_MEM* memory = nullptr;
  // The buffer still belongs to the BIO and has no terminating zero, so the text is copied by
  // length before the BIO is freed.
  BIO_get_mem_ptr(bio.get(), &memory);
  return std::string(memory->data, memory->length);
}

std::string KeyToPEM(EVP_PKEY* key) {
  const std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  // The null cipher is what leaves the key unencrypted; the passphrase arguments are then unused.
  Check(bio != nullptr &&
            PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
        "writing a key as PEM");
  BUF_MEM* memory = nullptr;
  BIO_get_mem_ptr(bio.get(), &memory);
  return std::string(memory->data, memory->length);
}

}  // namespace fathomly::mock
