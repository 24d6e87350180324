// Reading the web configuration file: what each key becomes, and the faults
// that make a file unusable.

#include "webconfig/web_config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/tls1.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <ostream>

#include "support/fifo.h"
#include "support/process.h"

namespace fathomly::webconfig {
namespace {

using ::testing::HasSubstr;

// A hash in bcrypt's form with cost 04, which the parser takes. The BcryptCostTooLow case below
// uses the same characters with cost 03 and is refused, so the cost alone decides between the two.
constexpr char kHash[] = "$2b$04$abcdefghijklmnopqrstuu7Wv/7bI3Yy3s6rUuEV3HmxLwZ8S7GqW";

// The second argument is the directory that relative paths in the text are joined to, so
// cert_file: server.crt becomes /etc/web/server.crt. The tests using this helper need no file on
// disk.
Result<WebConfig> Parse(const std::string& text) { return ParseWebConfig(text, "/etc/web"); }

TEST(WebConfig, AnEmptyFileChangesNothing) {
  // Nothing at all, a comment and a bare document marker all leave YAML without a value. That
  // counts as a mapping with no keys, whereas a document holding a list is refused, as the
  // NotAMapping case shows.
  for (const char* text : {"", "# only a comment\n", "---\n"}) {
    const Result<WebConfig> config = Parse(text);
    // ASSERT ends the test here on failure, because the lines below reach into a value that a
    // failed Result does not hold.
    ASSERT_TRUE(config) << config.error().message;
    EXPECT_FALSE(config->tls) << text;
    EXPECT_TRUE(config->headers.empty()) << text;
    EXPECT_TRUE(config->users.empty()) << text;
  }
}

TEST(WebConfig, UsersWithoutTLSAskForPasswordsOnPlainHTTP) {
  // Alice's hash is in single quotes and bob's is bare. Both must come out as the same string, so
  // the dollar signs need no quoting and the quotes do not become part of the hash.
  const Result<WebConfig> config =
      Parse(std::string("basic_auth_users:\n  alice: '") + kHash + "'\n  bob: " + kHash + "\n");
  ASSERT_TRUE(config) << config.error().message;
  EXPECT_FALSE(config->tls);
  // Comparing the whole map also proves that no further user appears and that the hashes are kept
  // as written.
  EXPECT_EQ(config->users, (std::map<std::string, std::string>{{"alice", kHash}, {"bob", kHash}}));
}

TEST(WebConfig, ATLSSectionWithoutFilesOrClientPolicyLeavesPlainHTTP) {
  // With neither certificate nor key the section counts as TLS not being configured, whatever else
  // it sets here. Naming just one of the two is a fault instead: see MissingCertFile and
  // MissingKeyFile.
  const Result<WebConfig> config = Parse("tls_server_config:\n  min_version: TLS13\n");
  ASSERT_TRUE(config) << config.error().message;
  EXPECT_FALSE(config->tls);
}

TEST(WebConfig, EveryTLSSettingIsReadInOpenSSLTerms) {
  // http2 is on and a cipher list is given, so the list must hold an HTTP/2-required
  // AES_128_GCM_SHA256 cipher. The ECDHE_ECDSA one meets that; taking it out would turn this text
  // into the fault of Http2WithoutItsCipher, since the TLS 1.3 suite does not count.
  const Result<WebConfig> config = Parse(
      "tls_server_config:\n"
      "  cert_file: server.crt\n"
      "  key_file: /keys/server.key\n"
      "  client_auth_type: RequireAndVerifyClientCert\n"
      "  client_ca_file: ../ca/clients.pem\n"
      "  min_version: TLS11\n"
      "  max_version: TLS12\n"
      "  cipher_suites:\n"
      "    - TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256\n"
      "    - TLS_AES_128_GCM_SHA256\n"
      "    - TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305\n"
      "  curve_preferences: [X25519, CurveP384]\n"
      "  prefer_server_cipher_suites: false\n"
      "http_server_config:\n"
      "  http2: true\n"
      "  headers:\n"
      "    X-Frame-Options: sameorigin\n"
      "    Strict-Transport-Security: max-age=31536000\n");
  ASSERT_TRUE(config) << config.error().message;
  ASSERT_TRUE(config->tls);
  const TLSServerConfig& tls = *config->tls;
  // The three paths cover the three ways of resolving. A relative name is joined to /etc/web, an
  // absolute one is kept, and /etc/web/../ca/clients.pem is folded to /etc/ca/clients.pem.
  EXPECT_EQ(tls.cert_file, "/etc/web/server.crt");
  EXPECT_EQ(tls.key_file, "/keys/server.key");
  EXPECT_EQ(tls.client_ca_file, "/etc/ca/clients.pem");
  EXPECT_EQ(tls.client_auth, ClientAuth::kRequireAndVerifyClientCert);
  // The versions are held as OpenSSL's protocol constants, not as the names in the file.
  EXPECT_EQ(tls.min_version, TLS1_1_VERSION);
  EXPECT_EQ(tls.max_version, TLS1_2_VERSION);
  // The TLS 1.3 suite is a known name that, as in Go, configures nothing.
  EXPECT_THAT(tls.cipher_suites, ::testing::ElementsAre("ECDHE-ECDSA-AES128-GCM-SHA256",
                                                        "ECDHE-RSA-CHACHA20-POLY1305"));
  // CurveP384 turns into OpenSSL's P-384 while X25519 keeps its name. The order of the file stays,
  // since ElementsAre compares position by position.
  EXPECT_THAT(tls.curves, ::testing::ElementsAre("X25519", "P-384"));
  EXPECT_EQ(config->headers,
            (std::map<std::string, std::string>{{"Strict-Transport-Security", "max-age=31536000"},
                                                {"X-Frame-Options", "sameorigin"}}));
}

TEST(WebConfig, TLSDefaultsToTLS12AndNewerWithoutClientCertificates) {
  const Result<WebConfig> config =
      Parse("tls_server_config:\n  cert_file: a.pem\n  key_file: b.pem\n");
  ASSERT_TRUE(config) << config.error().message;
  ASSERT_TRUE(config->tls);
  EXPECT_EQ(config->tls->min_version, TLS1_2_VERSION);
  // Zero stands for no upper limit, which is also how OpenSSL reads a maximum protocol version of
  // 0.
  EXPECT_EQ(config->tls->max_version, 0);
  EXPECT_EQ(config->tls->client_auth, ClientAuth::kNoClientCert);
  EXPECT_TRUE(config->tls->cipher_suites.empty());
  EXPECT_TRUE(config->tls->prefer_server_cipher_suites);
  // The list is optional, so a file without the key can be told from one that gives a list.
  EXPECT_FALSE(config->tls->client_allowed_sans);
  // http2 is on by default, yet this file passes without naming any cipher: the check for the
  // HTTP/2-required cipher concerns files that list cipher_suites.
  EXPECT_TRUE(config->http2);
  EXPECT_EQ(config->rate_limit, RateLimit{});
}

// Files Go's exporters take, with what each setting becomes.
TEST(WebConfig, ReadsWhatGoExportersAccept) {
  // One accepted file. The text must parse before check runs, so check may use the configuration
  // without testing for an error.
  struct Case {
    const char* name;
    std::string text;
    // Returns void because gtest's ASSERT macros need that. A failed ASSERT inside a check leaves
    // just that lambda, and the loop goes on to the next case.
    std::function<void(const WebConfig&)> check;
  };
  // Ends in a newline with the section still open, so a case adds a setting to tls_server_config
  // by appending a line indented by two spaces. An unindented line, such as http_server_config,
  // starts the next section.
  const std::string tls = "tls_server_config:\n  cert_file: a.pem\n  key_file: b.pem\n";
  // Two cases mark the limits of the HTTP/2 cipher rule. A list holding just
  // TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384 is a fault by default, but passes once http2 is false,
  // or once min_version is TLS13.
  const Case cases[] = {
      {"VerifyingWithoutClientCaUsesTheSystemStore",
       tls + "  client_auth_type: RequireAndVerifyClientCert\n",
       [](const WebConfig& c) {
         EXPECT_EQ(c.tls->client_auth, ClientAuth::kRequireAndVerifyClientCert);
         // An empty client_ca_file next to a verifying policy is accepted. The opposite, a client
         // CA without a policy, is refused: see ClientCaWithoutPolicy.
         EXPECT_TRUE(c.tls->client_ca_file.empty());
       }},
      {"OlderNameRequireClientCert", tls + "  client_auth_type: RequireClientCert\n",
       [](const WebConfig& c) {
         // RequireClientCert and RequireAnyClientCert end up as the same value, so code that reads
         // the configuration has one case to handle.
         EXPECT_EQ(c.tls->client_auth, ClientAuth::kRequireAnyClientCert);
       }},
      {"InlinePem",
       "tls_server_config:\n  cert: |\n    CERT\n  key: KEY\n  client_ca: CA\n"
       "  client_auth_type: RequireAnyClientCert\n",
       [](const WebConfig& c) {
         // The literal block after the bar keeps its final line break, while the plain scalars for
         // key and client_ca have none. Inline text is passed on without trimming.
         EXPECT_EQ(c.tls->cert, "CERT\n");
         EXPECT_EQ(c.tls->key, "KEY");
         EXPECT_EQ(c.tls->client_ca, "CA");
         // Inline text goes into cert and leaves cert_file empty, so the two sources stay apart.
         EXPECT_TRUE(c.tls->cert_file.empty());
       }},
      {"AllowedSans",
       tls + "  client_auth_type: RequireAndVerifyClientCert\n  client_allowed_sans: [a, b]\n",
       [](const WebConfig& c) {
         // Must come before the dereference below, which is undefined on an empty optional.
         ASSERT_TRUE(c.tls->client_allowed_sans);
         EXPECT_THAT(*c.tls->client_allowed_sans, ::testing::ElementsAre("a", "b"));
       }},
      // No version is left: every handshake fails, as in Go; the file is
      // accepted as promtool accepts it.
      {"MaxBelowMin", tls + "  min_version: TLS13\n  max_version: TLS12\n",
       [](const WebConfig& c) { EXPECT_EQ(c.tls->max_version, TLS1_2_VERSION); }},
      {"MaxBelowDefaultMin", tls + "  max_version: TLS10\n",
       [](const WebConfig& c) { EXPECT_EQ(c.tls->max_version, TLS1_VERSION); }},
      {"Http2OffWithoutItsCipher",
       tls + "  cipher_suites: [TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384]\n"
             "http_server_config:\n  http2: false\n",
       [](const WebConfig& c) { EXPECT_FALSE(c.http2); }},
      {"Http2WithTls13Only",
       tls + "  min_version: TLS13\n  cipher_suites: [TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384]\n",
       [](const WebConfig& c) { EXPECT_TRUE(c.http2); }},
      {"PreferClientOrder", tls + "  prefer_server_cipher_suites: false\n",
       [](const WebConfig& c) { EXPECT_FALSE(c.tls->prefer_server_cipher_suites); }},
      {"RateLimit", "rate_limit:\n  interval: 1m30s\n  burst: 20\n",
       [](const WebConfig& c) {
         // One minute and thirty seconds: 60 + 30 = 90.
         EXPECT_EQ(c.rate_limit.interval, std::chrono::seconds(90));
         EXPECT_EQ(c.rate_limit.burst, 20);
       }},
      {"HeadersAsTheLibraryAllows",
       "http_server_config:\n  headers:\n    X-Frame-Options: sameorigin\n"
       "    X-Content-Type-Options: nosniff\n    X-XSS-Protection: 1; mode=block\n"
       "    Content-Security-Policy: default-src 'self'\n",
       [](const WebConfig& c) { EXPECT_EQ(c.headers.size(), 4U); }},
  };
  for (const Case& c : cases) {
    // Puts the case's name into each failure message, including those from inside check, whose
    // line alone would not tell which text was parsed.
    SCOPED_TRACE(c.name);
    const Result<WebConfig> config = Parse(c.text);
    // Unlike a failed ASSERT within check, this one ends the whole test, and the cases after it do
    // not run.
    ASSERT_TRUE(config) << config.error().message;
    c.check(*config);
  }
}

struct InvalidFile {
  const char* name;
  // A std::string rather than a literal, since many cases build their text by appending to kTLS.
  std::string text;
  const char* fault;  // part of the message
};

// gtest finds this function through the type's namespace and calls it to print a parameter.
// Without it a failure would show the struct as raw bytes.
void PrintTo(const InvalidFile& file, std::ostream* out) { *out << file.name; }

class InvalidWebConfig : public ::testing::TestWithParam<InvalidFile> {};

TEST_P(InvalidWebConfig, IsRefusedWithItsFault) {
  const Result<WebConfig> config = Parse(GetParam().text);
  // Must hold before error() is read below.
  ASSERT_FALSE(config);
  // A substring is enough, so a case states as much of the message as it wants to fix: some
  // include the line number, others just the end. The file's name is not part of it here, because
  // Parse is given text and no file; LoadWebConfig puts the name in front.
  EXPECT_THAT(config.error().message, HasSubstr(GetParam().fault));
}

const std::string kTLS = "tls_server_config:\n  cert_file: a.pem\n  key_file: b.pem\n";

INSTANTIATE_TEST_SUITE_P(
    Faults, InvalidWebConfig,
    ::testing::Values(
        InvalidFile{"UnknownTopLevelKey", "tls_config:\n  cert_file: a\n",
                    "line 1: unknown key \"tls_config\""},
        InvalidFile{"UnknownTlsKey", kTLS + "  certfile: c.pem\n",
                    "line 4: unknown key \"certfile\" in tls_server_config"},
        InvalidFile{"UnknownHttpServerKey", "http_server_config:\n  http3: true\n",
                    "unknown key \"http3\" in http_server_config"},
        InvalidFile{"AllowedSansWithoutRequiredCertificate",
                    kTLS + "  client_auth_type: VerifyClientCertIfGiven\n"
                           "  client_allowed_sans: [a]\n",
                    "client_allowed_sans requires client_auth_type to be one of "
                    "RequireAnyClientCert or RequireAndVerifyClientCert"},
        InvalidFile{"AllowedSansWithoutClientAuth", kTLS + "  client_allowed_sans: [a]\n",
                    "client_allowed_sans requires client_auth_type"},
        InvalidFile{"BadClientAuthType", kTLS + "  client_auth_type: Always\n",
                    "invalid client_auth_type \"Always\""},
        InvalidFile{"BadMinVersion", kTLS + "  min_version: TLS14\n",
                    "unknown TLS version \"TLS14\" in min_version"},
        InvalidFile{"BadMaxVersion", kTLS + "  max_version: SSL3\n",
                    "unknown TLS version \"SSL3\" in max_version"},
        InvalidFile{"UnknownCipherSuite", kTLS + "  cipher_suites: [TLS_RSA_WITH_NULL_SHA]\n",
                    "unknown cipher suite \"TLS_RSA_WITH_NULL_SHA\""},
        InvalidFile{"UnknownCurve", kTLS + "  curve_preferences: [P256]\n",
                    "unknown curve \"P256\""},
        InvalidFile{"CipherSuitesNotAList", kTLS + "  cipher_suites: TLS_AES_128_GCM_SHA256\n",
                    "cipher_suites must be a list of strings"},
        InvalidFile{"PreferServerNotBoolean", kTLS + "  prefer_server_cipher_suites: often\n",
                    "prefer_server_cipher_suites must be true or false"},
        InvalidFile{"MissingCertFile", "tls_server_config:\n  key_file: b.pem\n",
                    "tls_server_config: missing one of cert or cert_file (the certificate)"},
        InvalidFile{"EmptyInlineCert", "tls_server_config:\n  cert: ''\n  key: k\n",
                    "missing one of cert or cert_file (the certificate)"},
        InvalidFile{"MissingKeyFile", "tls_server_config:\n  cert_file: a.pem\n",
                    "tls_server_config: missing one of key or key_file (the private key)"},
        InvalidFile{"ClientCaWithoutPolicy", kTLS + "  client_ca_file: ca.pem\n",
                    "client CAs are configured (client_ca_file or client_ca) but client_auth_type "
                    "is NoClientCert"},
        InvalidFile{"InlineClientCaWithoutPolicy", kTLS + "  client_ca: x\n",
                    "client_auth_type is NoClientCert"},
        InvalidFile{"HeaderNotAllowed", "http_server_config:\n  headers:\n    Server: fathomly\n",
                    "HTTP header \"Server\" can not be configured"},
        // Names and values compare exactly, as in Go's library.
        InvalidFile{"HeaderNameInOtherCase",
                    "http_server_config:\n  headers:\n    x-frame-options: deny\n",
                    "HTTP header \"x-frame-options\" can not be configured"},
        InvalidFile{"BadFrameOptions",
                    "http_server_config:\n  headers:\n    X-Frame-Options: allow-from x\n",
                    "invalid value for X-Frame-Options. Expected one of: [\"deny\" "
                    "\"sameorigin\"], but got: \"allow-from x\""},
        InvalidFile{"FrameOptionsInCapitals",
                    "http_server_config:\n  headers:\n    X-Frame-Options: DENY\n",
                    "but got: \"DENY\""},
        InvalidFile{"ContentTypeOptionsInCapitals",
                    "http_server_config:\n  headers:\n    X-Content-Type-Options: NOSNIFF\n",
                    "invalid value for X-Content-Type-Options"},
        InvalidFile{"Http2WithoutItsCipher",
                    kTLS + "  cipher_suites: [TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384]\n",
                    "http2: cipher_suites is missing an HTTP/2-required AES_128_GCM_SHA256 cipher"},
        InvalidFile{"Http2WithOnlyTls13Suites",
                    kTLS + "  cipher_suites: [TLS_AES_128_GCM_SHA256]\n", "HTTP/2-required"},
        InvalidFile{"RateLimitUnknownKey", "rate_limit:\n  every: 1s\n",
                    "unknown key \"every\" in rate_limit"},
        InvalidFile{"RateLimitBadInterval", "rate_limit:\n  interval: often\n",
                    "rate_limit interval: time: invalid duration \"often\""},
        InvalidFile{"RateLimitBadBurst", "rate_limit:\n  interval: 1s\n  burst: -1\n",
                    "rate_limit burst must be a whole number"},
        InvalidFile{"Http2NotBoolean", "http_server_config:\n  http2: maybe\n",
                    "http2 must be true or false"},
        InvalidFile{"PlainPassword", "basic_auth_users:\n  alice: secret\n",
                    "the hash of user \"alice\" is not a bcrypt hash"},
        InvalidFile{
            "Sha512CryptHash",
            "basic_auth_users:\n  alice: "
            "$6$salt$IxDD3jeSOb5eB1CX5LBsqZFVkJdido3OUILO5Ifz5iwMuTS4XMS130MTSuDDl3aCI6WouIL9"
            "AjRbLCelDCy.g.\n",
            "is not a bcrypt hash"},
        InvalidFile{"BcryptCostTooLow",
                    "basic_auth_users:\n  alice: '$2b$03$abcdefghijklmnopqrstuu7Wv/"
                    "7bI3Yy3s6rUuEV3HmxLwZ8S7GqW'\n",
                    "is not a bcrypt hash"},
        InvalidFile{"UsersNotAMapping", "basic_auth_users: [alice]\n",
                    "basic_auth_users must be a mapping"},
        InvalidFile{"NotAMapping", "- tls_server_config\n", "the file must hold a mapping"},
        InvalidFile{"TopLevelKeyNotAString", "[a, b]: c\n", "line 1: key must be a string"},
        InvalidFile{"SectionKeyNotAString", kTLS + "  {a: b}: c\n",
                    "line 4: tls_server_config key must be a string"},
        InvalidFile{"SectionNotAMapping", "http_server_config: on\n",
                    "line 1: http_server_config must be a mapping"},
        InvalidFile{"ListEntryNotAString", kTLS + "  curve_preferences: [[X25519]]\n",
                    "line 4: curve_preferences entry must be a string"},
        InvalidFile{"HeaderValueNotAString",
                    "http_server_config:\n  headers:\n    X-Frame-Options: [deny]\n",
                    "line 3: header X-Frame-Options must be a string"},
        // The walk stops at the first fault in the document.
        InvalidFile{"FirstFaultWins", kTLS + "  min_version: TLS14\n  max_version: SSL3\n",
                    "line 4: unknown TLS version \"TLS14\""},
        InvalidFile{"BrokenYaml", "tls_server_config: [\n", "end of sequence"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LoadWebConfig, NamesTheFileAndWhyItCannotBeRead) {
  // Inside fathomly::webconfig a bare testing:: means fathomly::testing, the project's own
  // helpers. gtest and gmock names need the leading colons, as in ::testing::ElementsAre.
  const testing::TempDir dir;
  const Result<WebConfig> missing = LoadWebConfig((dir.path() / "absent.yml").string());
  ASSERT_FALSE(missing);
  EXPECT_THAT(
      missing.error().message,
      HasSubstr("web configuration file \"" + (dir.path() / "absent.yml").string() + "\": open "));
  // The reason is in lower case, as Go words it, not with the capital that strerror uses on Linux.
  EXPECT_THAT(missing.error().message, HasSubstr("no such file or directory"));

  // A directory gets a reason of its own, while the device and the FIFO in the next test are
  // reported as not being regular files.
  const Result<WebConfig> directory = LoadWebConfig(dir.path().string());
  ASSERT_FALSE(directory);
  EXPECT_THAT(directory.error().message, HasSubstr("is a directory"));
}

TEST(LoadWebConfig, ReadsOnlyARegularFileWithinTheMainConfigurationFilesBound) {
  const testing::TempDir dir;
  const std::string huge = dir.Write("huge.yml", "").string();
  // Grows the empty file to 209715200 bytes, well over the bound of 16777216, without writing any
  // data. On file systems with sparse files this takes next to no space.
  std::filesystem::resize_file(huge, 200 * 1024 * 1024);
  // Without a writer, a FIFO would hold a reader that opens it blindly.
  const std::string fifo = testing::MakeFifo(dir.path() / "fifo.yml").string();
  struct Case {
    std::string path;
    std::string error;
  };
  // Each path would trap a reader that just opens and reads: /dev/zero has no end, the FIFO waits
  // for a writer, and the last is too large to take into memory. The first two must be refused for
  // their kind, as their size tells nothing.
  const Case cases[] = {
      {"/dev/zero", "read /dev/zero: is not a regular file"},
      {fifo, "read " + fifo + ": is not a regular file"},
      {huge, "read " + huge + ": file is larger than 16777216 bytes"},
  };
  for (const Case& c : cases) {
    // Two layers come back. The outer one is empty if the call did not return within five seconds,
    // and the inner one is the Result of the load. Hence the two checks below, in this order.
    const auto loaded = testing::ReturnsWithin(std::chrono::seconds(5), fifo,
                                               [&] { return LoadWebConfig(c.path); });
    ASSERT_TRUE(loaded) << c.path << ": waited for a writer";
    ASSERT_FALSE(*loaded) << c.path;
    // Compares the whole message, so the wording, the quoted path and the bound in bytes are all
    // fixed by this test.
    EXPECT_EQ(loaded->error().message, "web configuration file \"" + c.path + "\": " + c.error);
  }
}

TEST(LoadWebConfig, ResolvesPathsAgainstTheFilesDirectory) {
  const testing::TempDir dir;
  // Neither a.pem nor b.pem is written to the directory, and the load still succeeds: it works out
  // the paths but does not require the files to exist.
  const auto path = dir.Write("web.yml", kTLS);
  const Result<WebConfig> config = LoadWebConfig(path.string());
  ASSERT_TRUE(config) << config.error().message;
  ASSERT_TRUE(config->tls);
  EXPECT_EQ(config->tls->cert_file, (dir.path() / "a.pem").string());
  EXPECT_EQ(config->tls->key_file, (dir.path() / "b.pem").string());
}

TEST(LoadWebConfig, NamesTheFileOfAFault) {
  const testing::TempDir dir;
  const auto path = dir.Write("web.yml", "basic_auth_users:\n  alice: x\n");
  const Result<WebConfig> config = LoadWebConfig(path.string());
  ASSERT_FALSE(config);
  EXPECT_THAT(config.error().message,
              HasSubstr("web configuration file \"" + path.string() + "\": line 2: "));
}

TEST(LoadWebConfig, TakesTheShippedExample) {
  // The source directory comes from the build as a string literal, so the test reads the file in
  // the source tree and can run from any working directory.
  const std::string path = std::string(FATHOMLY_SOURCE_DIR) + "/deploy/web-config.yml";
  const Result<WebConfig> config = LoadWebConfig(path);
  ASSERT_TRUE(config) << config.error().message;
  ASSERT_TRUE(config->tls);
  // The example names its certificate relative to itself, so it resolves into deploy. Changing
  // that name, the prometheus user or the Strict-Transport-Security header in the example means
  // changing this test as well.
  EXPECT_EQ(config->tls->cert_file, std::string(FATHOMLY_SOURCE_DIR) + "/deploy/fathomly.crt");
  EXPECT_EQ(config->users.count("prometheus"), 1u);
  EXPECT_EQ(config->headers.count("Strict-Transport-Security"), 1u);
}

}  // namespace
}  // namespace fathomly::webconfig
