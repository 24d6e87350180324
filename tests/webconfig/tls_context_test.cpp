// The TLS context built from the web configuration: which certificate, key
// and CA files are refused, and how the context follows renewed files.

#include "webconfig/tls_context.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/pem.h>

#include <ostream>

#include "support/process.h"
#include "support/tls_files.h"
#include "webconfig/tls_context_source.h"

namespace fathomly::webconfig {
namespace {

using ::testing::HasSubstr;

// Turns configurations into OpenSSL contexts and looks at the result through the native handle or
// the error message. The fixture writes two unrelated sets of certificate files, and Config()
// gives a minimal usable configuration for the first; the tests change that copy before handing it
// to NewTLSContext. The table of unusable files pairs one such change with the text its error must
// hold. The last test works on TLSContextSource instead: it overwrites the files on disk and calls
// Current() after each step, so its steps build on each other.
class TLSFilesTest : public ::testing::Test {
 protected:
  TLSServerConfig Config() const {
    TLSServerConfig config;
    config.cert_file = files_.server_certificate.string();
    config.key_file = files_.server_key.string();
    config.min_version = TLS1_2_VERSION;
    return config;
  }

  // Declared before the two file sets, since members are initialised in this order and both sets
  // are written into this directory.
  testing::TempDir dir_;
  testing::TLSFiles files_ = testing::WriteTLSFiles(dir_.path(), "first");
  testing::TLSFiles other_ = testing::WriteTLSFiles(dir_.path(), "other");
};

TEST_F(TLSFilesTest, UsableFilesMakeAContext) {
  TLSServerConfig config = Config();
  config.client_auth = ClientAuth::kRequireAndVerifyClientCert;
  config.client_ca_file = files_.ca.string();
  // OpenSSL's own name for the suite, not the TLS_... form that the YAML files use.
  config.cipher_suites = {"ECDHE-ECDSA-AES128-GCM-SHA256"};
  config.curves = {"X25519", "P-256"};
  const auto context = NewTLSContext(config);
  ASSERT_TRUE(context) << context.error().message;
  // SSL_VERIFY_PEER alone asks for a certificate but lets a client without one through; the second
  // flag makes the handshake fail for it.
  EXPECT_EQ(SSL_CTX_get_verify_mode((*context)->native_handle()),
            SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT);
  EXPECT_EQ(SSL_CTX_get_min_proto_version((*context)->native_handle()), TLS1_2_VERSION);
}

struct UnusableFiles {
  const char* name;
  // Gets the second file set and the directory as arguments because the rows are built outside any
  // fixture. A plain function pointer is enough, as the lambdas capture nothing.
  void (*change)(TLSServerConfig& config, const testing::TLSFiles& other,
                 const testing::TempDir& dir);
  const char* fault;
};

// GoogleTest finds this by argument lookup and prints the row's name in place of the raw bytes of
// the struct.
void PrintTo(const UnusableFiles& files, std::ostream* out) { *out << files.name; }

class UnusableTLSFiles : public TLSFilesTest,
                         public ::testing::WithParamInterface<UnusableFiles> {};

TEST_P(UnusableTLSFiles, AreRefusedNamingTheFile) {
  TLSServerConfig config = Config();
  GetParam().change(config, other_, dir_);
  const auto context = NewTLSContext(config);
  ASSERT_FALSE(context);
  // Matched as a fragment, since the full message may hold the temporary directory's path, which
  // is not known when the table is written.
  EXPECT_THAT(context.error().message, HasSubstr(GetParam().fault));
}

// The last argument makes the row's name the end of the test's name, so names must be unique and
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Files, UnusableTLSFiles,
    ::testing::Values(
        UnusableFiles{
            "MissingCertificate",
            [](TLSServerConfig& config, const testing::TLSFiles&, const testing::TempDir& dir) {
              config.cert_file = (dir.path() / "absent.pem").string();
            },
            "cert_file: open "},
        UnusableFiles{
            "MissingCertificateSaysWhy",
            [](TLSServerConfig& config, const testing::TLSFiles&, const testing::TempDir& dir) {
              config.cert_file = (dir.path() / "absent.pem").string();
            },
            "absent.pem: no such file or directory"},
        UnusableFiles{
            "CertificateNotPem",
            [](TLSServerConfig& config, const testing::TLSFiles&, const testing::TempDir& dir) {
              // The file opens but holds no PEM block, so the expected text has the quoted path
              // right after cert_file, not the "open" of a missing file.
              config.cert_file = dir.Write("garbage.pem", "not a certificate\n").string();
            },
            "cert_file \""},
        UnusableFiles{
            "MissingKey",
            [](TLSServerConfig& config, const testing::TLSFiles&, const testing::TempDir& dir) {
              config.key_file = (dir.path() / "absent-key.pem").string();
            },
            "key_file: open "},
        UnusableFiles{
            "MissingKeySaysWhy",
            [](TLSServerConfig& config, const testing::TLSFiles&, const testing::TempDir& dir) {
              config.key_file = (dir.path() / "absent-key.pem").string();
            },
            "absent-key.pem: no such file or directory"},
        UnusableFiles{
            "EmptyInlineCertificate",
            [](TLSServerConfig& config, const testing::TLSFiles&, const testing::TempDir&) {
              // The path is cleared so that the inline text is the one source of the certificate.
              config.cert_file.clear();
              // A lone newline is not an empty string, yet it holds no certificate; the error must
              // name cert and not cert_file.
              config.cert = "\n";
            },
            "tls_server_config: cert: the certificate is missing"},
        UnusableFiles{
            "InlineKeyNotPem",
            [](TLSServerConfig& config, const testing::TLSFiles&, const testing::TempDir&) {
              config.key_file.clear();
              config.key = "secret";
            },
            "tls_server_config: key: the private key is missing"},
        UnusableFiles{
            "ClientCaWithoutCertificates",
            [](TLSServerConfig& config, const testing::TLSFiles&, const testing::TempDir& dir) {
              config.client_auth = ClientAuth::kRequireAndVerifyClientCert;
              // A readable file with a comment and no certificate, as opposed to the absent CA
              // file of a later row.
              config.client_ca_file = dir.Write("empty-ca.pem", "# none\n").string();
            },
            "client_ca_file \""},
        UnusableFiles{"KeyOfAnotherCertificate",
                      [](TLSServerConfig& config, const testing::TLSFiles& other,
                         const testing::TempDir&) { config.key_file = other.server_key.string(); },
                      "does not match the certificate of cert_file"},
        UnusableFiles{
            "MissingClientCa",
            [](TLSServerConfig& config, const testing::TLSFiles&, const testing::TempDir& dir) {
              config.client_auth = ClientAuth::kRequireAndVerifyClientCert;
              config.client_ca_file = (dir.path() / "absent-ca.pem").string();
            },
            "client_ca_file: open "},
        UnusableFiles{"NoCipherSuiteOpenSslHas",
                      [](TLSServerConfig& config, const testing::TLSFiles&,
                         const testing::TempDir&) { config.cipher_suites = {"RC4-SHA"}; },
                      "cipher_suites"}),
    [](const auto& info) { return std::string(info.param.name); });

std::string Read(const std::filesystem::path& path) { return testing::ReadFile(path); }

// True when the PEM file at path holds this certificate.
bool IsCertificateIn(X509* certificate, const std::filesystem::path& path) {
  // The deleters free both OpenSSL objects on each way out of the function, the early return
  // included.
  const std::unique_ptr<BIO, decltype(&BIO_free)> file(BIO_new_file(path.c_str(), "r"), &BIO_free);
  if (file == nullptr) return false;
  // Reads the first certificate in the file; any after it are not looked at.
  const std::unique_ptr<X509, decltype(&X509_free)> stored(
      PEM_read_bio_X509(file.get(), nullptr, nullptr, nullptr), &X509_free);
  // X509_cmp returns 0 for equal certificates. An unreadable file gives null and so counts as no
  // match.
  return stored != nullptr && X509_cmp(stored.get(), certificate) == 0;
}

TEST_F(TLSFilesTest, InlinePemServesAsTheFilesDo) {
  TLSServerConfig config = Config();
  config.cert = Read(files_.server_certificate);
  config.key = Read(files_.server_key);
  config.client_ca = Read(files_.ca);
  // With both paths cleared, the context can get its pair from the inline text alone.
  config.cert_file.clear();
  config.key_file.clear();
  config.client_auth = ClientAuth::kRequireAndVerifyClientCert;
  const auto context = NewTLSContext(config);
  ASSERT_TRUE(context) << context.error().message;
  // A get0 call lends the pointer: the context keeps ownership, so served must not be freed here
  // or used after context is gone.
  X509* served = SSL_CTX_get0_certificate((*context)->native_handle());
  ASSERT_NE(served, nullptr);
  EXPECT_TRUE(IsCertificateIn(served, files_.server_certificate));
  // This is the list of CA names the server sends when it asks for a client certificate; the one
  // CA of client_ca must be in it.
  EXPECT_EQ(sk_X509_NAME_num(SSL_CTX_get_client_CA_list((*context)->native_handle())), 1);
}

TEST_F(TLSFilesTest, TheServersOrderOfSuitesWinsOnlyWhenTheFilePrefersIt) {
  TLSServerConfig config = Config();
  // Both values are tried, so a context that left the option at a fixed setting would fail one of
  // the two rounds.
  for (const bool prefer : {true, false}) {
    config.prefer_server_cipher_suites = prefer;
    const auto context = NewTLSContext(config);
    ASSERT_TRUE(context) << context.error().message;
    EXPECT_EQ(
        (SSL_CTX_get_options((*context)->native_handle()) & SSL_OP_CIPHER_SERVER_PREFERENCE) != 0,
        prefer);
  }
}

TEST_F(TLSFilesTest, FollowsRenewedFilesAndRefusesHandshakesWhileTheyDoNotMatch) {
  auto source = TLSContextSource::New(Config());
  ASSERT_TRUE(source) << source.error().message;
  // Kept for comparison: later steps tell a newly built context from a reused one by pointer.
  const auto first = (*source)->Current();
  ASSERT_NE(first, nullptr);

  // A certificate without its key cannot be used: no context, so no
  // handshake, rather than the old pair.
  testing::ReplaceFile(files_.server_certificate, Read(other_.server_certificate));
  EXPECT_EQ((*source)->Current(), nullptr);

  // With the matching key the renewal takes effect.
  testing::ReplaceFile(files_.server_key, Read(other_.server_key));
  const auto renewed = (*source)->Current();
  ASSERT_NE(renewed, nullptr);
  EXPECT_NE(renewed, first);
  X509* served = SSL_CTX_get0_certificate(renewed->native_handle());
  ASSERT_NE(served, nullptr);
  EXPECT_TRUE(IsCertificateIn(served, other_.server_certificate));
  // The negative case shows that IsCertificateIn can tell two certificates apart, which gives the
  // line above its worth.
  EXPECT_FALSE(IsCertificateIn(served, files_.ca));
  // Unchanged files build nothing new.
  EXPECT_EQ((*source)->Current(), renewed);

  // New settings take effect on the next context.
  TLSServerConfig tightened = Config();
  // Config() leaves client_auth at its default and the files have not changed since renewed was
  // built, so both the new pointer and the verify flags below must come from Reconfigure.
  tightened.client_auth = ClientAuth::kRequireAnyClientCert;
  (*source)->Reconfigure(tightened);
  const auto reconfigured = (*source)->Current();
  ASSERT_NE(reconfigured, nullptr);
  EXPECT_NE(reconfigured, renewed);
  EXPECT_EQ(SSL_CTX_get_verify_mode(reconfigured->native_handle()),
            SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT);
}

}  // namespace
}  // namespace fathomly::webconfig
