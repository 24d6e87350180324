// The real exporter with --web.config.file: TLS only on its port, client
// certificates, certificate renewal without a restart, basic authentication
// on every path (and its checks off the I/O threads), and the files that stop
// start-up.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "support/exporter.h"
#include "support/tls_files.h"
#include "webconfig/password_hash.h"

namespace fathomly::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Runs the exporter as a separate process on a web configuration written to a temporary directory,
// then judges it by its answers, its output and its exit status. WebConfigTest holds two unrelated
// certificate sets: the exporter starts with files_, while other_ plays the stranger, the renewal
// or the mismatched key. Start writes the file and launches the process, and Trusting picks the CA
// that a client believes in. Start-up takes time, so tests wait until the exporter serves before
// they judge an answer. A status of 0 means that no HTTP answer came back, which is how a refused
// handshake shows.
constexpr char kUser[] = "prometheus";
constexpr char kPassword[] = "s3cret scrape";

std::string PasswordHash() {
  // bcrypt's cheapest cost keeps start-up quick.
  Result<std::string> hash = webconfig::HashPassword(kPassword, 4);
  EXPECT_TRUE(hash) << hash.error().message;
  // A failure is recorded above and an empty hash returned, so the caller still gets a string to
  // put into its file.
  return hash ? *hash : "";
}

class WebConfigTest : public ::testing::Test {
 protected:
  // Starts the exporter with a web configuration of tls_lines (under
  // tls_server_config, after the server's certificate and key) and extra
  // top-level text.
  std::unique_ptr<Exporter> Start(const std::string& tls_lines, const std::string& extra = "") {
    // The pieces are joined as they are: tls_lines needs a two-space indent and a closing newline,
    // as in "  min_version: TLS10\n", or the first key of extra would run on from its last line.
    const std::string text =
        "tls_server_config:\n  cert_file: " + files_.server_certificate.string() +
        "\n  key_file: " + files_.server_key.string() + "\n" + tls_lines + extra;
    ExporterOptions options;
    options.args = {"--web.config.file=" + dir_.Write("web.yml", text).string()};
    options.ca_file = files_.ca.string();
    return std::make_unique<Exporter>(options);
  }

  // The argument decides whom the client trusts. Trusting(files_) accepts the certificate the
  // exporter starts with; Trusting(other_) rejects it until the test replaces the served files.
  HTTPRequestOptions Trusting(const TLSFiles& files) const {
    HTTPRequestOptions options;
    options.ca_file = files.ca.string();
    options.timeout = std::chrono::milliseconds(5000);
    return options;
  }

  // Must stay ahead of files_ and other_, whose initialisers write into this directory.
  TempDir dir_;
  TLSFiles files_ = WriteTLSFiles(dir_.path(), "served");
  TLSFiles other_ = WriteTLSFiles(dir_.path(), "other");
};

TEST_F(WebConfigTest, EveryPathAsksForAUserAndRefusesAlikeWhateverIsWrong) {
  auto exporter =
      Start("", "http_server_config:\n  headers:\n    X-Frame-Options: deny\n" +
                    std::string("basic_auth_users:\n  ") + kUser + ": '" + PasswordHash() + "'\n");
  ASSERT_TRUE(exporter->WaitUntilServing()) << exporter->process().Stderr();

  struct Refusal {
    const char* name;
    std::string basic_auth;
  };
  // The wrong password is the right one without its last letter, so a comparison that stopped at
  // the shorter length would let it in.
  const Refusal refusals[] = {
      {"no credentials", ""},
      {"unknown user", std::string("grafana:") + kPassword},
      {"wrong password", std::string(kUser) + ":s3cret scrap"},
      {"empty password", std::string(kUser) + ":"},
  };
  // The first refusal sets the body that the other 19 must repeat (5 paths times 4 refusals), so
  // the answer does not reveal whether the user exists or the path does.
  std::string first_body;
  for (const char* path : {"/healthz", "/metrics", "/", "/favicon.ico", "/no-such-page"}) {
    for (const Refusal& refusal : refusals) {
      HTTPRequestOptions options = Trusting(files_);
      options.basic_auth = refusal.basic_auth;
      const HTTPResponse answer = HTTPGet(exporter->URL(path), options);
      // Names the path and the kind of refusal in any failure below, which the shared assertions
      // could not tell apart by themselves.
      SCOPED_TRACE(std::string(path) + ", " + refusal.name);
      EXPECT_EQ(answer.status, 401) << answer.error;
      EXPECT_EQ(answer.Header("www-authenticate"), "Basic");
      EXPECT_EQ(answer.Header("x-frame-options"), "deny");
      if (first_body.empty()) first_body = answer.body;
      EXPECT_EQ(answer.body, first_body);
    }
  }
  EXPECT_EQ(first_body, "Unauthorized\n");

  HTTPRequestOptions options = Trusting(files_);
  options.basic_auth = std::string(kUser) + ":" + kPassword;
  for (int attempt = 0; attempt < 2; ++attempt) {  // the second from the memory of the first
    const HTTPResponse answer = HTTPGet(exporter->URL("/healthz"), options);
    EXPECT_EQ(answer.status, 200) << answer.error;
    EXPECT_THAT(answer.body, HasSubstr("\"status\":\"ok\""));
    EXPECT_EQ(answer.Header("x-frame-options"), "deny");
  }
  EXPECT_THAT(exporter->process().Stdout(),
              HasSubstr("Listening and serving fathomly on [https://"));
  // Read after refused and accepted logins alike, so a password logged on either route would be
  // found.
  EXPECT_THAT(exporter->process().Stderr() + exporter->LogFile(), Not(HasSubstr(kPassword)));
}

// One correct login is made first so that it is remembered. Wrong passwords then keep bcrypt busy,
// and the correct login is timed once more: it must be answered from memory, past the queue of
// checks. The file has no TLS section, so handshakes play no part in the time measured.
TEST(BasicAuthFloodTest, ARememberedLoginIsAnsweredWhileWrongPasswordsWaitForBcrypt) {
  // Cost 13, about half a second a check: if bcrypt ran on the two I/O
  // threads, the flood below would hold each of them for six seconds.
  const Result<std::string> hash = webconfig::HashPassword(kPassword, 13);
  ASSERT_TRUE(hash) << hash.error().message;
  const TempDir dir;
  ExporterOptions options;
  options.args = {"--web.config.file=" + dir.Write("web.yml", std::string("basic_auth_users:\n  ") +
                                                                  kUser + ": '" + *hash + "'\n")
                                             .string()};
  Exporter exporter(options);
  ASSERT_TRUE(exporter.WaitUntilServing()) << exporter.process().Stderr();
  HTTPRequestOptions right;
  right.basic_auth = std::string(kUser) + ":" + kPassword;
  // Generous, because a first check at this cost is slow on a loaded machine and the time limit
  // that matters is measured separately below.
  right.timeout = std::chrono::seconds(60);
  // Checked once, on the pool, and remembered from then on.
  ASSERT_EQ(HTTPGet(exporter.URL("/healthz"), right).status, 200);

  // At about half a second each, 24 checks are some 12 seconds of bcrypt, or 6 on two threads:
  // well above the 3 seconds allowed below.
  constexpr int kFlood = 24;
  // Atomic because the flood's threads add to it at the same time.
  std::atomic<int> let_through = 0;
  std::vector<std::thread> flood;
  for (int i = 0; i < kFlood; ++i) {
    // i is captured by value, as the loop changes it while the threads run. It makes each password
    // different, so no request can be settled by the result of another.
    flood.emplace_back([&, i] {
      HTTPRequestOptions wrong;
      wrong.basic_auth = std::string(kUser) + ":wrong " + std::to_string(i);
      wrong.timeout = std::chrono::seconds(60);
      // Only a 200 counts. A 401, or a connection cut when the process is killed, is an acceptable
      // end for a wrong password.
      if (HTTPGet(exporter.URL("/healthz"), wrong).status == 200) ++let_through;
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the flood has arrived
  const auto start = std::chrono::steady_clock::now();
  const HTTPResponse answer = HTTPGet(exporter.URL("/healthz"), right);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(answer.status, 200) << answer.error;
  // Were the I/O threads held for six seconds, about five and a half would be left after the pause
  // above, so a limit of 3 tells the two cases apart with room for a slow machine.
  EXPECT_LT(took, std::chrono::seconds(3));
  // The checks still waiting are not waited for.
  exporter.process().Signal(SIGKILL);
  // Killing the process closes its connections, so the requests still open end without using up
  // their 60 seconds. The threads refer to locals of this test and must be joined before it
  // returns.
  for (std::thread& thread : flood) thread.join();
  EXPECT_EQ(let_through, 0);
}

TEST_F(WebConfigTest, PlainHTTPToTheTLSPortGetsNoAnswer) {
  auto exporter = Start("");
  ASSERT_TRUE(exporter->WaitUntilServing()) << exporter->process().Stderr();
  // Spelled out by hand to put the http scheme on the port that serves TLS.
  const std::string plain = "http://127.0.0.1:" + std::to_string(exporter->port()) + "/healthz";
  const HTTPResponse answer = HTTPGet(plain);
  EXPECT_EQ(answer.status, 0) << answer.body;
  // Shows that the exporter is up and still serves TLS clients, so the 0 above is not the sign of
  // a dead process.
  EXPECT_EQ(HTTPGet(exporter->URL("/healthz"), Trusting(files_)).status, 200);
  // Nor does a client that does not trust the certificate's CA get one.
  EXPECT_EQ(HTTPGet(exporter->URL("/healthz"), Trusting(other_)).status, 0);
}

struct OldTLSCase {
  const char* name;
  const char* tls_lines;
  long status;  // what a TLS 1.0/1.1 client gets: 0 when the handshake fails
};

void PrintTo(const OldTLSCase& c, std::ostream* out) { *out << c.name; }

// Takes the certificates and Start from WebConfigTest and its row from WithParamInterface, as the
// other table-driven fixtures here do.
class OldTLSTest : public WebConfigTest, public ::testing::WithParamInterface<OldTLSCase> {};

TEST_P(OldTLSTest, ATLS11ClientIsServedOnlyWhenTheFileAllowsIt) {
  auto exporter = Start(GetParam().tls_lines);
  ASSERT_TRUE(exporter->WaitUntilServing()) << exporter->process().Stderr();
  HTTPRequestOptions options = Trusting(files_);
  // Set on the client alone; the waiting above is done without it, since in the default row such a
  // client would never be served.
  options.old_tls_only = true;
  const HTTPResponse answer = HTTPGet(exporter->URL("/healthz"), options);
  EXPECT_EQ(answer.status, GetParam().status) << answer.error;
}

// The rows differ in one line of the file: with none, the handshake fails (0), and with
// min_version TLS10 the same client gets 200.
INSTANTIATE_TEST_SUITE_P(Versions, OldTLSTest,
                         ::testing::Values(OldTLSCase{"DefaultMinimumTls12", "", 0},
                                           OldTLSCase{"MinimumTls10", "  min_version: TLS10\n",
                                                      200}),
                         [](const auto& info) { return std::string(info.param.name); });

// What each client_auth_type makes of three clients: one without a
// certificate, one with a certificate of another CA, one with a certificate
// of client_ca_file's CA. 200 when served, 0 when the handshake fails.
struct ClientAuthCase {
  const char* name;
  const char* type;
  long without_certificate;
  long foreign_certificate;
  long own_certificate;
};

void PrintTo(const ClientAuthCase& c, std::ostream* out) { *out << c.name; }

class ClientAuthTest : public WebConfigTest, public ::testing::WithParamInterface<ClientAuthCase> {
 protected:
  // The client trusts the exporter's CA whatever the argument; issuer changes just the certificate
  // it presents. A 0 therefore comes from the client policy and not from the client's own doubts
  // about the server.
  HTTPRequestOptions WithCertificate(const TLSFiles& issuer) const {
    HTTPRequestOptions options = Trusting(files_);
    options.client_certificate_file = issuer.client_certificate.string();
    options.client_key_file = issuer.client_key.string();
    return options;
  }
};

TEST_P(ClientAuthTest, ServesTheClientsThePolicyAccepts) {
  const ClientAuthCase& c = GetParam();
  std::string lines = std::string("  client_auth_type: ") + c.type + "\n";
  // The format refuses a CA file without a policy that asks for certificates.
  if (std::string(c.type) != "NoClientCert") {
    lines += "  client_ca_file: " + files_.ca.string() + "\n";
  }
  auto exporter = Start(lines);
  ASSERT_TRUE(exporter->process().WaitForStdout("Listening and serving", std::chrono::seconds(10)))
      << exporter->process().Stderr();
  // Asks with the certificate from files_ because that client is accepted under all five policies
  // (the last column is 200 throughout). A client without one would wait in vain under the two
  // policies that require a certificate.
  ASSERT_TRUE(WaitUntilServing(exporter->URL("/healthz"), std::chrono::seconds(10),
                               WithCertificate(files_)))
      << exporter->process().Stderr();

  const HTTPResponse without = HTTPGet(exporter->URL("/healthz"), Trusting(files_));
  EXPECT_EQ(without.status, c.without_certificate) << without.error;
  const HTTPResponse foreign = HTTPGet(exporter->URL("/healthz"), WithCertificate(other_));
  EXPECT_EQ(foreign.status, c.foreign_certificate) << foreign.error;
  const HTTPResponse own = HTTPGet(exporter->URL("/healthz"), WithCertificate(files_));
  EXPECT_EQ(own.status, c.own_certificate) << own.error;
}

// The three numbers are for no certificate, a foreign one and an own one. VerifyClientCertIfGiven
// gives 200, 0, 200: going without is allowed, but a certificate that is offered must verify.
// RequireAnyClientCert gives 0, 200, 200: one must be offered, whoever issued it.
INSTANTIATE_TEST_SUITE_P(
    Policies, ClientAuthTest,
    ::testing::Values(
        ClientAuthCase{"NoClientCert", "NoClientCert", 200, 200, 200},
        ClientAuthCase{"RequestClientCert", "RequestClientCert", 200, 200, 200},
        ClientAuthCase{"RequireAnyClientCert", "RequireAnyClientCert", 0, 200, 200},
        ClientAuthCase{"VerifyClientCertIfGiven", "VerifyClientCertIfGiven", 200, 0, 200},
        ClientAuthCase{"RequireAndVerifyClientCert", "RequireAndVerifyClientCert", 0, 0, 200}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WebConfigTest, ARenewedCertificateIsServedWithoutARestartAndABrokenOneRefusesHandshakes) {
  auto exporter = Start("");
  ASSERT_TRUE(exporter->WaitUntilServing()) << exporter->process().Stderr();
  // Between these two writes the key does not belong to the certificate. The test sends no request
  // until both are in place.
  ReplaceFile(files_.server_key, ReadFile(other_.server_key));
  ReplaceFile(files_.server_certificate, ReadFile(other_.server_certificate));

  // Only a client that trusts the new certificate's CA is served from now.
  EXPECT_TRUE(
      WaitUntilServing(exporter->URL("/healthz"), std::chrono::seconds(10), Trusting(other_)));
  // The old CA did not issue the new certificate, so this client now breaks off the handshake.
  EXPECT_EQ(HTTPGet(exporter->URL("/healthz"), Trusting(files_)).status, 0);

  // Broken: no handshake until it is fixed, as with Go's exporters.
  ReplaceFile(files_.server_certificate, "-----BEGIN CERTIFICATE-----\nbroken\n");
  // Several connections meet the same broken file, so a complaint written per connection would
  // show up in the count below.
  for (int connection = 0; connection < 4; ++connection) {
    const HTTPResponse answer = HTTPGet(exporter->URL("/healthz"), Trusting(other_));
    EXPECT_EQ(answer.status, 0) << answer.error;
  }
  // Both outputs are searched as one text, so the complaint may stand in either, but just once in
  // the two together.
  const std::string log = exporter->process().Stderr() + exporter->LogFile();
  const std::string complaint = "TLS certificate files changed but cannot be used";
  const std::size_t first = log.find(complaint);
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find(complaint, first + 1), std::string::npos) << "logged more than once:\n" << log;

  ReplaceFile(files_.server_certificate, ReadFile(other_.server_certificate));
  // Asked once, without waiting: the restored file must take effect on the very next connection.
  EXPECT_EQ(HTTPGet(exporter->URL("/healthz"), Trusting(other_)).status, 200);
}

struct InvalidFile {
  const char* name;
  // The file's text; "{dir}", "{cert}", "{key}", "{other_key}" and "{hash}"
  // are replaced. Empty: the flag names a file that does not exist.
  std::string text;
  const char* fault;
};

void PrintTo(const InvalidFile& file, std::ostream* out) { *out << file.name; }

class InvalidWebConfigTest : public WebConfigTest,
                             public ::testing::WithParamInterface<InvalidFile> {
 protected:
  // Every search starts again at the beginning of the text, so the loop ends only because no value
  // contains its own placeholder. The braces keep the names apart: "{key}" does not match inside
  // "{other_key}".
  std::string Expand(std::string text) const {
    const std::pair<std::string, std::string> names[] = {
        {"{dir}", dir_.path().string()},
        {"{cert}", files_.server_certificate.string()},
        {"{key}", files_.server_key.string()},
        {"{other_key}", other_.server_key.string()},
    };
    for (const auto& [name, value] : names) {
      for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name)) {
        text.replace(at, name.size(), value);
      }
    }
    return text;
  }
};

TEST_P(InvalidWebConfigTest, StopsStartUpWithStatus1NamingTheFileAndTheFault) {
  // For a row with no text nothing is written, and the path names a file that is not there.
  const std::filesystem::path path = GetParam().text.empty()
                                         ? dir_.path() / "absent.yml"
                                         : dir_.Write("web.yml", Expand(GetParam().text));
  ExporterOptions options;
  options.args = {"--web.config.file=" + path.string()};
  Exporter exporter(options);
  // The process has to end by itself within 20 seconds; an exporter that went on to serve would
  // fail here.
  EXPECT_EQ(exporter.process().Wait(std::chrono::seconds(20)), 1);
  const std::string stderr_text = exporter.process().Stderr();
  // This prefix is the same for all rows and ties the fault to the file given on the command line;
  // the row's own text is checked after it.
  EXPECT_THAT(stderr_text, HasSubstr("web configuration file \"" + path.string() + "\": "));
  EXPECT_THAT(stderr_text, HasSubstr(GetParam().fault));
  // Stopped before the port was announced, let alone opened.
  EXPECT_THAT(exporter.process().Stdout(), Not(HasSubstr("Listening and serving")));
}

// Usable as it stands and closed by a newline, so a row can append an indented line and that line
// is the one thing wrong with the file.
const std::string kTLS = "tls_server_config:\n  cert_file: {cert}\n  key_file: {key}\n";

// The rows reach different stages: some fail on the text itself, such as an unknown key, others
// only once the files it names are opened or the key is compared with the certificate.
INSTANTIATE_TEST_SUITE_P(
    Files, InvalidWebConfigTest,
    ::testing::Values(
        InvalidFile{"UnknownKey", kTLS + "  keyfile: {key}\n", "unknown key \"keyfile\""},
        InvalidFile{"BadClientAuthType", kTLS + "  client_auth_type: Always\n",
                    "invalid client_auth_type \"Always\""},
        InvalidFile{"BadVersion", kTLS + "  min_version: TLS1.2\n",
                    "unknown TLS version \"TLS1.2\""},
        InvalidFile{"MissingCertFile",
                    "tls_server_config:\n  cert_file: {dir}/absent.pem\n  key_file: {key}\n",
                    "absent.pem: no such file or directory"},
        InvalidFile{"UnreadableFile", "", "open "},
        InvalidFile{"KeyNotMatching",
                    "tls_server_config:\n  cert_file: {cert}\n  key_file: {other_key}\n",
                    "key_file \""},
        InvalidFile{"NonBcryptHash",
                    "basic_auth_users:\n  alice: '$1$salt$qJH7.N4xYta3aEG/dfqo/0'\n",
                    "the hash of user \"alice\" is not a bcrypt hash"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace fathomly::testing
