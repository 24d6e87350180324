// The web configuration files of Go's exporter-toolkit test cases, as far as
// they apply to this exporter, each run against the real exporter with
// certificates made at run time: the outcome must be the one Go's exporters
// give. A file is refused at start-up, or the exporter starts and each
// client gets what a Go exporter gives it: the handshake refused (0) or an
// answer (200, 401, 429), with the configured headers.

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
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

// Puts a table of web configuration files through the real exporter, with one process for each
// row. A row gives the file as a template and then either the message of a refused start or a list
// of clients with the status each must get. Expand fills in the template, As turns a kind of
// client into request options, and the single test body follows one of the two branches. The asks
// of a row go to the same process in the order listed, after a first request that shows it is up;
// rows with a rate limit depend on both.
constexpr char kUser[] = "prometheus";
constexpr char kPassword[] = "s3cret scrape";

// Who asks, with what.
enum class Client {
  kWithoutCertificate,
  kOwnCertificate,      // issued by the CA of {ca}; SANs scraper.example, 192.0.2.7, ...
  kForeignCertificate,  // issued by another CA, same SANs
  kRightPassword,
  kWrongPassword,
  kOldTLS,  // TLS 1.0 and 1.1 only
};

// One request and its expected outcome. A client may appear several times in a row, as in
// HeadersGood, where each ask checks another header of the same answer.
struct Ask {
  Client client;
  long status;  // 0: the handshake was refused
  // When set, the answer carries this header ("name: value", name in lower
  // case).
  const char* header = nullptr;
};

// refused and asks exclude each other: with refused set, the test returns before it looks at asks.
// Rows for refused files can leave asks out, while rows for accepted files pass nullptr to get to
// it.
struct LibraryCase {
  const char* name;  // after the toolkit's test file or test it follows
  // The file; "{cert}", "{key}", "{ca}", "{dir}" name files, "{cert_pem}",
  // "{key_pem}", "{ca_pem}" are their text as a YAML block, "{hash}" the
  // bcrypt hash of kPassword.
  std::string text;
  // Set: start-up is refused, and the message holds this.
  const char* refused = nullptr;
  std::vector<Ask> asks = {};
};

void PrintTo(const LibraryCase& c, std::ostream* out) { *out << c.name; }

// Goes on searching behind the inserted value, so a value that contains the placeholder is not
// expanded again and cannot make the loop endless. A name that does not occur leaves the text as
// it was.
std::string Replaced(std::string text, const std::string& name, const std::string& value) {
  for (std::size_t at = text.find(name); at != std::string::npos;
       at = text.find(name, at + value.size())) {
    text.replace(at, name.size(), value);
  }
  return text;
}

// PEM text as a YAML literal block under a key at two spaces.
std::string Block(const std::string& pem) {
  // The bar starts a literal block, whose lines must be indented deeper than their key: four
  // spaces against two. "A\nB\n" becomes "|\n    A\n    B\n". The result ends in a newline, which
  // is why a template can put "  key:" straight after "{cert_pem}".
  std::string block = "|\n";
  std::size_t start = 0;
  while (start < pem.size()) {
    const std::size_t end = pem.find('\n', start);
    // On a last line without a newline, end is npos and end - start is a huge count, which substr
    // cuts down to what is left of the text.
    block += "    " + pem.substr(start, end - start) + "\n";
    if (end == std::string::npos) break;
    // After a final newline start equals the size and the loop ends, so no blank line is added to
    // the block.
    start = end + 1;
  }
  return block;
}

// True once something accepts TCP connections on 127.0.0.1:port.
bool WaitUntilPortOpen(int port) {
  // Taken from the steady clock, so a change of the system time cannot stretch or shorten the ten
  // seconds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    // A new socket for each try, because the state of a socket after a failed connect is not
    // specified.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Port and address go into the structure in network byte order.
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // When no socket could be made, fd is negative, connect is skipped and the try counts as not
    // open.
    const bool open =
        fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    // Closed whether or not the connection came about, so repeated tries do not use up
    // descriptors.
    if (fd >= 0) ::close(fd);
    if (open) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

class LibraryCaseTest : public ::testing::TestWithParam<LibraryCase> {
 protected:
  // The closing brace is part of each name, so "{cert}" does not match inside "{cert_pem}" and the
  // order of the replacements is free. The PEM forms go through Block because they stand in the
  // YAML as values, while the others are plain paths.
  std::string Expand(std::string text) const {
    text = Replaced(text, "{cert_pem}", Block(ReadFile(files_.server_certificate)));
    text = Replaced(text, "{key_pem}", Block(ReadFile(files_.server_key)));
    text = Replaced(text, "{ca_pem}", Block(ReadFile(files_.ca)));
    text = Replaced(text, "{cert}", files_.server_certificate.string());
    text = Replaced(text, "{key}", files_.server_key.string());
    text = Replaced(text, "{ca}", files_.ca.string());
    text = Replaced(text, "{dir}", dir_.path().string());
    // Hashed just for the rows that ask for it, which spares the rest the bcrypt work. Should
    // hashing fail, the failure is recorded and the placeholder becomes empty.
    if (text.find("{hash}") != std::string::npos) {
      const Result<std::string> hash = webconfig::HashPassword(kPassword, 4);
      EXPECT_TRUE(hash);
      text = Replaced(text, "{hash}", hash ? *hash : "");
    }
    return text;
  }

  // All clients trust the CA of the served certificate, so a refused handshake in a row is due to
  // the configuration under test. The cases add at most one thing to that: a certificate with its
  // key, a password or the old protocol limit.
  HTTPRequestOptions As(Client client) const {
    HTTPRequestOptions options;
    options.ca_file = files_.ca.string();
    options.timeout = std::chrono::milliseconds(5000);
    switch (client) {
      case Client::kWithoutCertificate:
        // Nothing is added, so this client also stands for one without a password: UsersGood
        // expects 401 for it.
        break;
      case Client::kOwnCertificate:
        options.client_certificate_file = files_.client_certificate.string();
        options.client_key_file = files_.client_key.string();
        break;
      case Client::kForeignCertificate:
        // Comes from the second set, whose CA the exporter is never told about; the client still
        // trusts the first set's CA for the server.
        options.client_certificate_file = other_.client_certificate.string();
        options.client_key_file = other_.client_key.string();
        break;
      case Client::kRightPassword:
        options.basic_auth = std::string(kUser) + ":" + kPassword;
        break;
      case Client::kWrongPassword:
        options.basic_auth = std::string(kUser) + ":not it";
        break;
      case Client::kOldTLS:
        options.old_tls_only = true;
        break;
    }
    return options;
  }

  // Initialised first, as both certificate sets are written into it. The web configuration goes
  // there as well.
  TempDir dir_;
  TLSFiles files_ = WriteTLSFiles(dir_.path(), "served");
  TLSFiles other_ = WriteTLSFiles(dir_.path(), "other");
};

// The file must be complete before the Exporter is made, since its path is handed over as an
// argument. After that the test waits for the process to end or to serve, and sends the asks only
// in the second case.
TEST_P(LibraryCaseTest, GivesTheOutcomeGoExportersGive) {
  const LibraryCase& c = GetParam();
  const std::string text = Expand(c.text);
  const auto path = dir_.Write("web.yml", text);
  ExporterOptions options;
  options.args = {"--web.config.file=" + path.string()};
  // Decided from the text, so rows without a TLS section, such as UsersNoTlsGood and RateLimit,
  // leave ca_file unset.
  if (text.find("tls_server_config") != std::string::npos) options.ca_file = files_.ca.string();
  Exporter exporter(options);

  if (c.refused != nullptr) {
    // A refused file ends the process with status 1. One that was wrongly accepted would keep it
    // running and fail here after 20 seconds.
    EXPECT_EQ(exporter.process().Wait(std::chrono::seconds(20)), 1);
    EXPECT_THAT(exporter.process().Stderr(), HasSubstr(c.refused));
    EXPECT_THAT(exporter.process().Stdout(), Not(HasSubstr("Listening and serving")));
    return;
  }
  ASSERT_TRUE(exporter.process().WaitForStdout("Listening and serving", std::chrono::seconds(10)))
      << exporter.process().Stderr();
  // Served: one answer to the first client the file lets in, or, when it
  // lets none in, the port open.
  const auto admitted =
      std::find_if(c.asks.begin(), c.asks.end(), [](const Ask& ask) { return ask.status != 0; });
  // Any status but 0 counts as let in, even 401, because an answer proves that the port serves. In
  // RequireAnyClientCertGood the first ask expects 0, so the second, the foreign certificate, is
  // used for the waiting.
  if (admitted == c.asks.end()) {
    // A bare TCP connection needs no handshake, so it succeeds even where every client is refused.
    // Without this wait, a 0 below could just mean that the port was not open yet.
    ASSERT_TRUE(WaitUntilPortOpen(exporter.port())) << exporter.process().Stderr();
  } else {
    // This is a real request and counts towards a rate limit. In RateLimitBeforeAuth it is sent
    // with the wrong password and takes the first of 2 tokens; the ask with the wrong password
    // takes the second and gets 401, and the right password then finds none left and gets 429.
    ASSERT_TRUE(
        WaitUntilServing(exporter.URL("/healthz"), std::chrono::seconds(10), As(admitted->client)))
        << exporter.process().Stderr();
  }
  // Sent one at a time and in the listed order, which decides who meets an emptied bucket in the
  // rate limit rows.
  for (const Ask& ask : c.asks) {
    const HTTPResponse answer = HTTPGet(exporter.URL("/healthz"), As(ask.client));
    EXPECT_EQ(answer.status, ask.status)
        << "client " << static_cast<int>(ask.client) << ": " << answer.error;
    if (ask.header != nullptr) {
      const std::string header = ask.header;
      // Splits at the first ": ", which must be present. In "x-frame-options: deny" it is at 15,
      // so the name is the first 15 characters and the value starts at 17.
      const std::size_t colon = header.find(": ");
      EXPECT_EQ(answer.Header(header.substr(0, colon)), header.substr(colon + 2));
    }
  }
}

// Ends with a newline so that rows can add indented lines to the TLS section. Top-level sections
// such as http_server_config have to come after those lines.
const std::string kTLS = "tls_server_config:\n  cert_file: {cert}\n  key_file: {key}\n";
// The user name is written out here and must stay equal to kUser, which As sends; otherwise the
// right password would be refused too. The quotes make YAML take the hash as a plain string.
const std::string kUsers = "basic_auth_users:\n  prometheus: '{hash}'\n";

INSTANTIATE_TEST_SUITE_P(
    Toolkit, LibraryCaseTest,
    ::testing::Values(
        LibraryCase{"NoAuthGood", kTLS, nullptr, {{Client::kWithoutCertificate, 200}}},
        LibraryCase{"RequireAnyClientCertGood",
                    kTLS + "  client_auth_type: RequireAnyClientCert\n  client_ca_file: {ca}\n",
                    nullptr,
                    {{Client::kWithoutCertificate, 0},
                     {Client::kForeignCertificate, 200},
                     {Client::kOwnCertificate, 200}}},
        LibraryCase{"RequireClientCertOlderName",
                    kTLS + "  client_auth_type: RequireClientCert\n",
                    nullptr,
                    {{Client::kWithoutCertificate, 0}, {Client::kForeignCertificate, 200}}},
        LibraryCase{
            "RequireAndVerifyClientCertGood",
            kTLS + "  client_auth_type: RequireAndVerifyClientCert\n  client_ca_file: {ca}\n",
            nullptr,
            {{Client::kWithoutCertificate, 0},
             {Client::kForeignCertificate, 0},
             {Client::kOwnCertificate, 200}}},
        // The toolkit's basic fixture: verified against the system's trust
        // store, which does not hold the test CA.
        LibraryCase{"VerifyClientCertIfGivenWithoutClientCa",
                    kTLS + "  client_auth_type: VerifyClientCertIfGiven\n",
                    nullptr,
                    {{Client::kWithoutCertificate, 200}, {Client::kOwnCertificate, 0}}},
        LibraryCase{"RequireAndVerifyClientCertWithoutClientCa",
                    kTLS + "  client_auth_type: RequireAndVerifyClientCert\n",
                    nullptr,
                    {{Client::kWithoutCertificate, 0}, {Client::kOwnCertificate, 0}}},
        LibraryCase{"RequireAnyClientCertKeyInlineGood",
                    "tls_server_config:\n  cert: {cert_pem}  key: {key_pem}"
                    "  client_auth_type: RequireAnyClientCert\n",
                    nullptr,
                    {{Client::kWithoutCertificate, 0}, {Client::kOwnCertificate, 200}}},
        LibraryCase{"ClientCaInline",
                    kTLS + "  client_auth_type: RequireAndVerifyClientCert\n  client_ca: {ca_pem}",
                    nullptr,
                    {{Client::kForeignCertificate, 0}, {Client::kOwnCertificate, 200}}},
        LibraryCase{"ClientSanGood",
                    kTLS + "  client_auth_type: RequireAndVerifyClientCert\n"
                           "  client_ca_file: {ca}\n  client_allowed_sans: [scraper.example]\n",
                    nullptr,
                    {{Client::kOwnCertificate, 200}, {Client::kWithoutCertificate, 0}}},
        LibraryCase{"ClientSanBad",
                    kTLS + "  client_auth_type: RequireAndVerifyClientCert\n"
                           "  client_ca_file: {ca}\n  client_allowed_sans: [other.example]\n",
                    nullptr,
                    {{Client::kOwnCertificate, 0}}},
        LibraryCase{"ClientSanByIpAndAnyCertificate",
                    kTLS + "  client_auth_type: RequireAnyClientCert\n"
                           "  client_allowed_sans: [203.0.113.1, 192.0.2.7]\n",
                    nullptr,
                    {{Client::kForeignCertificate, 200}}},
        LibraryCase{"ClientSanByUriAndEmail",
                    kTLS + "  client_auth_type: RequireAndVerifyClientCert\n"
                           "  client_ca_file: {ca}\n"
                           "  client_allowed_sans: [spiffe://example.org/scraper]\n",
                    nullptr,
                    {{Client::kOwnCertificate, 200}}},
        LibraryCase{"ClientSanNoClientAuthBad", kTLS + "  client_allowed_sans: [scraper.example]\n",
                    "client_allowed_sans requires client_auth_type"},
        LibraryCase{"ClientSanOptionalCertBad",
                    kTLS + "  client_auth_type: VerifyClientCertIfGiven\n"
                           "  client_ca_file: {ca}\n  client_allowed_sans: [scraper.example]\n",
                    "client_allowed_sans requires client_auth_type"},
        LibraryCase{"CertPathEmptyBad", "tls_server_config:\n  cert_file: ''\n  key_file: {key}\n",
                    "missing one of cert or cert_file"},
        LibraryCase{"EmptyInlineCertificate",
                    "tls_server_config:\n  cert: \"\\n\"\n  key: {key_pem}",
                    "cert: the certificate is missing"},
        LibraryCase{"KeyPathInvalidBad",
                    "tls_server_config:\n  cert_file: {cert}\n  key_file: {dir}/nothere.key\n",
                    "nothere.key: no such file or directory"},
        LibraryCase{"CertPathInvalid",
                    "tls_server_config:\n  cert_file: {dir}/nothere.crt\n  key_file: {key}\n",
                    "nothere.crt: no such file or directory"},
        LibraryCase{"ClientCasInvalidBad",
                    kTLS + "  client_auth_type: RequireAndVerifyClientCert\n"
                           "  client_ca_file: {dir}/nothere.pem\n",
                    "nothere.pem: no such file or directory"},
        LibraryCase{"ClientCasWithoutPolicy", kTLS + "  client_ca_file: {ca}\n",
                    "client_auth_type is NoClientCert"},
        LibraryCase{"WrongTlsVersionBad", kTLS + "  min_version: TLS111\n",
                    "unknown TLS version \"TLS111\""},
        LibraryCase{"InventedCurvesBad", kTLS + "  curve_preferences: [CurveP257]\n",
                    "unknown curve \"CurveP257\""},
        LibraryCase{"AllCurvesGood",
                    kTLS + "  curve_preferences: [CurveP256, CurveP384, CurveP521, X25519]\n",
                    nullptr,
                    {{Client::kWithoutCertificate, 200}}},
        LibraryCase{"SomeCiphersNoOrderGood",
                    kTLS + "  max_version: TLS12\n  cipher_suites:\n"
                           "    - TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256\n"
                           "    - TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305\n"
                           "  prefer_server_cipher_suites: false\n",
                    nullptr,
                    {{Client::kWithoutCertificate, 200}}},
        LibraryCase{"NoHttp2CipherBad",
                    kTLS + "  cipher_suites: [TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384]\n",
                    "HTTP/2-required AES_128_GCM_SHA256"},
        LibraryCase{"NoHttp2Good",
                    kTLS + "  max_version: TLS12\n"
                           "  cipher_suites: [TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384]\n"
                           "http_server_config:\n  http2: false\n",
                    nullptr,
                    {{Client::kWithoutCertificate, 200}}},
        LibraryCase{"MaxVersionTls12",
                    kTLS + "  max_version: TLS12\n",
                    nullptr,
                    {{Client::kWithoutCertificate, 200}, {Client::kOldTLS, 0}}},
        LibraryCase{"MaxVersionTls13",
                    kTLS + "  max_version: TLS13\n",
                    nullptr,
                    {{Client::kWithoutCertificate, 200}}},
        LibraryCase{"MaxVersionTls11WithMinTls10",
                    kTLS + "  min_version: TLS10\n  max_version: TLS11\n",
                    nullptr,
                    {{Client::kOldTLS, 200}}},
        // Accepted, as promtool accepts it; no version is left for a
        // handshake.
        LibraryCase{"MaxVersionBelowMinVersion",
                    kTLS + "  max_version: TLS11\n",
                    nullptr,
                    {{Client::kWithoutCertificate, 0}, {Client::kOldTLS, 0}}},
        LibraryCase{
            "HeadersGood",
            kTLS + "http_server_config:\n  headers:\n"
                   "    Strict-Transport-Security: max-age=31536000\n"
                   "    X-Frame-Options: deny\n    X-Content-Type-Options: nosniff\n"
                   "    X-XSS-Protection: 1; mode=block\n"
                   "    Content-Security-Policy: default-src 'self'\n",
            nullptr,
            {{Client::kWithoutCertificate, 200, "strict-transport-security: max-age=31536000"},
             {Client::kWithoutCertificate, 200, "x-frame-options: deny"},
             {Client::kWithoutCertificate, 200, "content-security-policy: default-src 'self'"}}},
        LibraryCase{
            "HeadersFrameOptionsBad",
            "http_server_config:\n  headers:\n    X-Frame-Options: DENY\n",
            "invalid value for X-Frame-Options. Expected one of: [\"deny\" \"sameorigin\"], "
            "but got: \"DENY\""},
        LibraryCase{"HeadersContentTypeOptionsBad",
                    "http_server_config:\n  headers:\n    X-Content-Type-Options: NOSNIFF\n",
                    "invalid value for X-Content-Type-Options"},
        LibraryCase{"HeadersExtraHeaderBad",
                    "http_server_config:\n  headers:\n    Custom-Header: foo\n",
                    "HTTP header \"Custom-Header\" can not be configured"},
        LibraryCase{"UsersGood",
                    kTLS + kUsers,
                    nullptr,
                    {{Client::kRightPassword, 200},
                     {Client::kWrongPassword, 401},
                     {Client::kWithoutCertificate, 401}}},
        LibraryCase{"UsersNoTlsGood",
                    kUsers,
                    nullptr,
                    {{Client::kRightPassword, 200}, {Client::kWrongPassword, 401}}},
        LibraryCase{"UserListInvalidBad", "basic_auth_users:\n  prometheus: plaintext\n",
                    "is not a bcrypt hash"},
        LibraryCase{"HeadersOnRefusals",
                    kUsers + "http_server_config:\n  headers:\n    X-Frame-Options: sameorigin\n",
                    nullptr,
                    {{Client::kWrongPassword, 401, "x-frame-options: sameorigin"}}},
        // The bucket holds 2: the wait for the port took one.
        LibraryCase{"RateLimit",
                    "rate_limit:\n  interval: 1h\n  burst: 2\n",
                    nullptr,
                    {{Client::kWithoutCertificate, 200}, {Client::kWithoutCertificate, 429}}},
        LibraryCase{"RateLimitIntervalZeroDisables",
                    "rate_limit:\n  interval: 0s\n  burst: 0\n",
                    nullptr,
                    {{Client::kWithoutCertificate, 200}, {Client::kWithoutCertificate, 200}}},
        LibraryCase{"RateLimitBeforeAuth",
                    kUsers + "rate_limit:\n  interval: 1h\n  burst: 2\n",
                    nullptr,
                    {{Client::kWrongPassword, 401}, {Client::kRightPassword, 429}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace fathomly::testing
