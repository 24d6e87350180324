// fathomly-mock-api: a stand-in for the NextDNS analytics API for tests,
// benchmarks and the demo. Serves the report paths of any profile (or
// only of those --profiles names) over HTTP and HTTPS on 127.0.0.1 and
// prints, once both listen:
//   mock api listening http=PORT https=PORT
//
// Options:
//   --api-key KEY      the X-API-Key that is accepted (default "test-key")
//   --http-port N      plain HTTP port, 0 = any free one (default 0)
//   --https-port N     HTTPS port, 0 = any free one (default 0)
//   --ca-file PATH     where to write the test CA certificate (PEM) that
//                      clients must trust for HTTPS
//   --rows N           rows of the list reports (default 100)
//   --profiles A,B,... the profiles the key can see; a report of any other
//                      is answered 403 {"errors":[{"code":"forbidden"}]}
//                      (default: every profile). Each profile's counts are
//                      its own (report_data.h).
//   --tls-max-version V  the newest TLS version the HTTPS port speaks:
//                      "1.1" makes it speak only TLS 1.0 and 1.1 (old
//                      servers, which clients must refuse), "1.2" only
//                      TLS 1.2 and older; default: whatever OpenSSL allows
//   --no-h2            the HTTPS port speaks HTTP/1.1 only; by default it
//                      offers "h2" first in the handshake (ALPN) and answers
//                      each HTTP/2 stream on its own, the delays and
//                      misbehaviours below included
//
// Control (plain HTTP or HTTPS, no key needed):
//   GET  /_mock/stats   counters: connections (accepted on either port),
//                       https_connections, h2_connections (HTTPS ones that
//                       chose HTTP/2), handshakes, http1_requests and
//                       h2_streams (every request, control ones included),
//                       requests (report requests), reports, recent
//   GET  /_mock/reports every report's path segment and own query, one a
//                       line, in the order a scrape calls them (for scripts)
//   POST /_mock/config  {"report":"status","status":500,"body":"...",
//                        "delay_ms":0,"cut_short":false,"stall_ms":15000,
//                        "echo_request":false}
//                       ("report":"*" for all; only "report": back to normal;
//                       "echo_request":true answers with the request's head,
//                       X-API-Key and all, as the body, as an error page
//                       showing the request would; over HTTP/2 the head is
//                       "METHOD PATH HTTP/2" and every header, pseudo-headers
//                       too, as "name: value" lines)
//                       "never_answer":true never answers: the request waits
//                       until the client goes (HTTP/2: only its stream waits)
//                       Misbehaviours, each going on only while the client
//                       reads (a failed write ends it):
//                        "endless_interim":true  "HTTP/1.1 100 Continue"
//                                                answers, never a final one
//                        "endless_body":true     a chunked body of report
//                                                rows that never ends
//                        "chunk_padding":N       with "endless_body": one
//                                                byte a chunk, each after N
//                                                bytes of chunk extension, at
//                                                full speed (bytes never stop,
//                                                the body grows slowly)
//                        "body_bytes":N          a valid JSON body of exactly
//                                                N bytes, rows made as they
//                                                are sent (with "status" for
//                                                a large failed answer)
//                        "row_count":N           a generated body of at most
//                                                N rows (without "body_bytes"
//                                                exactly as long as they need)
//                        "rows":SHAPE            the rows of a generated body
//                                                (also of "endless_body"):
//                                                "distinct" (default), "empty"
//                                                ({}), "repeated" (the first
//                                                row again and again) or
//                                                "alike_after_repair" (texts
//                                                ending in bytes 0xFF or 0xFE,
//                                                alike once decoded)
//                        "text_bytes":N          N more bytes in the first
//                                                text of each generated row
//                        "trickle_ms":N          every byte of the answer
//                                                sent alone, N ms apart
//                        "trickle_body_ms":N     the same for the body only
//                       They combine: "endless_body" with "trickle_ms" is a
//                       trickle without end.
//                       Over HTTP/2 each stream misbehaves on its own: the
//                       break of "cut_short" and "stall_ms" is a RST_STREAM
//                       of that stream, interim answers are HEADERS of
//                       ":status" 100, "trickle_ms" holds the HEADERS back
//                       one pause and sends the body a byte a DATA frame,
//                       and "chunk_padding" pads each one-byte DATA frame
//                       (at most 256 bytes a frame).
//   POST /_mock/reset   forget all behaviours and counters

#include <openssl/ssl.h>
#include <signal.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "common/options.h"
#include "mock_server.h"
#include "mock_state.h"
#include "test_ca.h"

namespace {

struct Options {
  std::string api_key = "test-key";
  unsigned short http_port = 0;
  unsigned short https_port = 0;
  std::string ca_file;
  std::size_t rows = 100;
  fathomly::mock::KnownProfiles profiles;
  int tls_max_version = 0;  // an OpenSSL version constant; 0: no limit
  bool h2 = true;
};

// "1.0" to "1.3" as OpenSSL's version constant; anything else throws.
int TLSVersion(std::string_view text) {
  if (text == "1.0") return TLS1_VERSION;
  if (text == "1.1") return TLS1_1_VERSION;
  if (text == "1.2") return TLS1_2_VERSION;
  if (text == "1.3") return TLS1_3_VERSION;
  throw std::invalid_argument("not a TLS version");
}

// "a,b,c" as a set; empty names are dropped.
std::set<std::string, std::less<>> SplitProfiles(const std::string& text) {
  std::set<std::string, std::less<>> profiles;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t comma = std::min(text.find(',', start), text.size());
    if (comma > start) profiles.insert(text.substr(start, comma - start));
    start = comma + 1;
  }
  return profiles;
}

Options ParseOptions(int argc, char** argv) {
  Options options;
  fathomly::tools::OptionParser parser(
      "fathomly-mock-api",
      "fathomly-mock-api [--api-key KEY] [--http-port N] [--https-port N]"
      " [--ca-file PATH] [--rows N] [--profiles A,B,...] [--tls-max-version V]"
      " [--no-h2]");
  parser.Value("--api-key", [&](const std::string& value) { options.api_key = value; });
  parser.Value("--http-port", [&](const std::string& value) {
    options.http_port = static_cast<unsigned short>(std::stoul(value));
  });
  parser.Value("--https-port", [&](const std::string& value) {
    options.https_port = static_cast<unsigned short>(std::stoul(value));
  });
  parser.Value("--ca-file", [&](const std::string& value) { options.ca_file = value; });
  parser.Value("--rows", [&](const std::string& value) { options.rows = std::stoul(value); });
  parser.Value("--profiles",
               [&](const std::string& value) { options.profiles = SplitProfiles(value); });
  parser.Value("--tls-max-version",
               [&](const std::string& value) { options.tls_max_version = TLSVersion(value); });
  parser.Switch("--no-h2", [&] { options.h2 = false; });
  parser.Parse(argc, argv);
  return options;
}

// Written next to its place and renamed, so nobody reads half a file.
void WriteFileAtomically(const std::string& path, const std::string& content) {
  const std::string temporary = path + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) throw std::runtime_error("cannot write " + temporary);
  }
  std::filesystem::rename(temporary, path);
}

// Limits the versions to max_version and older. The system's OpenSSL
// configuration refuses anything before TLS 1.2 at its security level, so
// an old-only server lowers the level and the minimum as well.
void LimitTLSVersions(SSL_CTX* native, int max_version) {
  if (max_version < TLS1_2_VERSION) SSL_CTX_set_security_level(native, 0);
  if (SSL_CTX_set_min_proto_version(native, TLS1_VERSION) != 1 ||
      SSL_CTX_set_max_proto_version(native, max_version) != 1) {
    throw std::runtime_error("cannot limit the TLS versions");
  }
}

boost::asio::ssl::context TLSContext(const fathomly::mock::TestCA& ca, int max_version) {
  boost::asio::ssl::context tls(boost::asio::ssl::context::tls_server);
  SSL_CTX* native = tls.native_handle();
  if (max_version != 0) LimitTLSVersions(native, max_version);
  if (SSL_CTX_use_certificate(native, ca.server_certificate.get()) != 1 ||
      SSL_CTX_use_PrivateKey(native, ca.server_key.get()) != 1) {
    throw std::runtime_error("cannot load the server certificate");
  }
  return tls;
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  const Options options = ParseOptions(argc, argv);
  try {
    const fathomly::mock::TestCA ca = fathomly::mock::MakeTestCA();
    if (!options.ca_file.empty()) {
      WriteFileAtomically(options.ca_file, fathomly::mock::ToPEM(ca.ca_certificate.get()));
    }
    boost::asio::ssl::context tls = TLSContext(ca, options.tls_max_version);
    fathomly::mock::OfferProtocols(tls, options.h2);
    fathomly::mock::MockState state(options.api_key, options.rows, options.profiles);

    boost::asio::io_context context;
    auto http = fathomly::mock::Listen(context, options.http_port);
    auto https = fathomly::mock::Listen(context, options.https_port);
    std::printf("mock api listening http=%u https=%u\n", http.local_endpoint().port(),
                https.local_endpoint().port());
    std::fflush(stdout);

    std::thread plain([&] { fathomly::mock::AcceptPlain(http, state); });
    fathomly::mock::AcceptTLS(https, tls, state);
    plain.join();
  } catch (const std::exception& error) {
    std::cerr << "fathomly-mock-api: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
