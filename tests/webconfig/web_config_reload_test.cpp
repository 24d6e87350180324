// The web configuration file changed while the exporter runs: each change
// takes effect on the next request or handshake, without a restart; a file
// that has become unusable keeps the last good configuration and is logged
// once.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>

#include "support/exporter.h"
#include "support/tls_files.h"
#include "webconfig/password_hash.h"

namespace fathomly::testing {
namespace {

using ::testing::HasSubstr;

std::string Hash(const std::string& password) {
  // bcrypt's cheapest cost keeps the test quick.
  const Result<std::string> hash = webconfig::HashPassword(password, 4);
  EXPECT_TRUE(hash) << hash.error().message;
  return hash ? *hash : "";
}

// Rewrites path in place, as an editor that keeps the inode does.
void RewriteInPlace(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::trunc) << text;
}

// How often text occurs in log.
std::size_t Occurrences(const std::string& log, const std::string& text) {
  std::size_t count = 0;
  for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
    ++count;
  }
  return count;
}

class ReloadTest : public ::testing::Test {
 protected:
  std::unique_ptr<Exporter> Start(const std::string& text, bool tls) {
    path_ = dir_.Write("web.yml", text);
    ExporterOptions options;
    options.args = {"--web.config.file=" + path_.string()};
    if (tls) options.ca_file = files_.ca.string();
    return std::make_unique<Exporter>(options);
  }

  long Status(Exporter& exporter, const std::string& credentials,
              bool with_certificate = false) const {
    HTTPRequestOptions options;
    options.ca_file = files_.ca.string();
    options.basic_auth = credentials;
    if (with_certificate) {
      options.client_certificate_file = files_.client_certificate.string();
      options.client_key_file = files_.client_key.string();
    }
    return HTTPGet(exporter.URL("/healthz"), options).status;
  }

  std::string TLS() const {
    return "tls_server_config:\n  cert_file: " + files_.server_certificate.string() +
           "\n  key_file: " + files_.server_key.string() + "\n";
  }

  TempDir dir_;
  TLSFiles files_ = WriteTLSFiles(dir_.path(), "served");
  std::filesystem::path path_;
};

TEST_F(ReloadTest, UsersAddedRemovedAndPasswordsChangedTakeEffectOnTheNextRequest) {
  auto exporter = Start("basic_auth_users:\n  alice: '" + Hash("first") + "'\n", false);
  ASSERT_TRUE(exporter->WaitUntilServing()) << exporter->process().Stderr();
  // Remembered as a success from here on.
  ASSERT_EQ(Status(*exporter, "alice:first"), 200);
  ASSERT_EQ(Status(*exporter, "alice:first"), 200);
  ASSERT_EQ(Status(*exporter, "bob:third"), 401);

  // Alice's password changed and bob added: the remembered success of the
  // old password is not taken, nor the remembered failure of bob's.
  ReplaceFile(path_, "basic_auth_users:\n  alice: '" + Hash("second") + "'\n  bob: '" +
                         Hash("third") + "'\n");
  EXPECT_EQ(Status(*exporter, "alice:first"), 401);
  EXPECT_EQ(Status(*exporter, "alice:second"), 200);
  EXPECT_EQ(Status(*exporter, "bob:third"), 200);

  // Bob removed, in place.
  RewriteInPlace(path_, "basic_auth_users:\n  alice: '" + Hash("second") + "'\n");
  EXPECT_EQ(Status(*exporter, "bob:third"), 401);
  EXPECT_EQ(Status(*exporter, "alice:second"), 200);

  // No users left: nobody is asked.
  ReplaceFile(path_, "");
  EXPECT_EQ(Status(*exporter, ""), 200);
  const std::string log = exporter->process().Stderr() + exporter->LogFile();
  EXPECT_THAT(log, HasSubstr("web configuration reloaded from " + path_.string()));
}

TEST_F(ReloadTest, ATightenedClientAuthTypeTakesEffectOnTheNextHandshake) {
  auto exporter = Start(TLS(), true);
  ASSERT_TRUE(exporter->WaitUntilServing()) << exporter->process().Stderr();
  ASSERT_EQ(Status(*exporter, ""), 200);

  ReplaceFile(path_, TLS() + "  client_auth_type: RequireAndVerifyClientCert\n  client_ca_file: " +
                         files_.ca.string() + "\n");
  EXPECT_EQ(Status(*exporter, ""), 0);
  EXPECT_EQ(Status(*exporter, "", true), 200);

  // Loosened again.
  ReplaceFile(path_, TLS());
  EXPECT_EQ(Status(*exporter, ""), 200);
}

TEST_F(ReloadTest, RateLimitAndHeadersFollowTheFile) {
  auto exporter = Start("", false);
  ASSERT_TRUE(exporter->WaitUntilServing()) << exporter->process().Stderr();

  ReplaceFile(path_,
              "rate_limit:\n  interval: 1h\n  burst: 1\n"
              "http_server_config:\n  headers:\n    X-Frame-Options: deny\n");
  const HTTPResponse first = HTTPGet(exporter->URL("/healthz"));
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.Header("x-frame-options"), "deny");
  // A file that changes elsewhere keeps the bucket: no fresh burst.
  ReplaceFile(path_,
              "rate_limit:\n  interval: 1h\n  burst: 1\n"
              "http_server_config:\n  headers:\n    X-Frame-Options: sameorigin\n");
  const HTTPResponse second = HTTPGet(exporter->URL("/healthz"));
  EXPECT_EQ(second.status, 429);
  EXPECT_EQ(second.Header("x-frame-options"), "sameorigin");

  ReplaceFile(path_, "");
  const HTTPResponse lifted = HTTPGet(exporter->URL("/healthz"));
  EXPECT_EQ(lifted.status, 200);
  EXPECT_EQ(lifted.Header("x-frame-options"), "");
}

TEST_F(ReloadTest, AFileThatBecameUnusableKeepsTheLastGoodConfigurationAndIsLoggedOnce) {
  auto exporter = Start(TLS() + "basic_auth_users:\n  alice: '" + Hash("first") + "'\n", true);
  ASSERT_TRUE(exporter->WaitUntilServing()) << exporter->process().Stderr();

  for (const std::string& broken :
       {std::string("basic_auth_users: [\n"),
        TLS() + "http_server_config:\n  headers:\n    X-Frame-Options: DENY\n",
        // TLS cannot be switched off on a running port.
        std::string("basic_auth_users:\n  bob: '") + Hash("b") + "'\n"}) {
    SCOPED_TRACE(broken);
    ReplaceFile(path_, broken);
    for (int request = 0; request < 3; ++request) {
      EXPECT_EQ(Status(*exporter, "alice:first"), 200);
      EXPECT_EQ(Status(*exporter, ""), 401);
    }
  }
  const std::string log = exporter->process().Stderr() + exporter->LogFile();
  const std::string complaint = "web configuration file changed but cannot be used";
  EXPECT_EQ(Occurrences(log, complaint), 3U) << log;
  EXPECT_THAT(log, HasSubstr("invalid value for X-Frame-Options"));
  EXPECT_THAT(log, HasSubstr("TLS can be switched off only by a restart"));

  // Fixed: taken at once.
  ReplaceFile(path_, TLS() + "basic_auth_users:\n  bob: '" + Hash("b") + "'\n");
  EXPECT_EQ(Status(*exporter, "alice:first"), 401);
  EXPECT_EQ(Status(*exporter, "bob:b"), 200);
}

TEST_F(ReloadTest, ACertificateWhoseKeyNoLongerMatchesFailsHandshakesUntilFixed) {
  const TLSFiles other = WriteTLSFiles(dir_.path(), "other");
  auto exporter = Start(TLS(), true);
  ASSERT_TRUE(exporter->WaitUntilServing()) << exporter->process().Stderr();

  // Renewed certificate, old key: refused rather than served with the old
  // pair.
  ReplaceFile(files_.server_certificate, ReadFile(other.server_certificate));
  for (int connection = 0; connection < 3; ++connection) {
    EXPECT_EQ(Status(*exporter, ""), 0);
  }
  const std::string log = exporter->process().Stderr() + exporter->LogFile();
  const std::string complaint = "TLS certificate files changed but cannot be used";
  EXPECT_EQ(Occurrences(log, complaint), 1U) << log;
  EXPECT_THAT(log, HasSubstr("does not match the certificate"));

  // The key follows: served with the new pair.
  ReplaceFile(files_.server_key, ReadFile(other.server_key));
  HTTPRequestOptions trusting_new;
  trusting_new.ca_file = other.ca.string();
  EXPECT_EQ(HTTPGet(exporter->URL("/healthz"), trusting_new).status, 200);
}

}  // namespace
}  // namespace fathomly::testing
