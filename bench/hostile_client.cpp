// fathomly-hostile-client: one misbehaving client against a loopback port,
// over plain TCP or TLS, to show what a server holds for it.
//
//   fathomly-hostile-client --port P --framing extension|trailers
//                           [--bytes B] [--tls --ca-file F]
//     sends a chunked request whose framing never ends: one chunk extension,
//     or a trailer section, B bytes long (default 384 MiB). Stops when the
//     server answers or closes, or once B bytes are sent, and prints
//       flood framing=.. tls=.. sent=.. answer=<status code or none> took_s=..
//
//   fathomly-hostile-client --port P --hold N [--hold-s S] [--tls --ca-file F]
//     opens N connections (over TLS: with the handshake done) that then say
//     nothing, prints "holding opened=.. failed=..", holds them for S seconds
//     (default 30) or until SIGINT/SIGTERM, and prints
//       released opened=.. closed_by_peer=..
//
// The figures are for the caller to judge. With --tls the server's
// certificate is verified against F.

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/options.h"
#include "loopback_socket.h"
#include "stop_request.h"

namespace {

using fathomly::bench::UniqueFd;
using Clock = std::chrono::steady_clock;

struct Options {
  std::uint16_t port = 0;
  std::string framing;  // "extension" or "trailers"; empty: --hold
  std::size_t bytes = std::size_t{384} << 20;
  long hold = 0;
  double hold_s = 30;
  bool tls = false;
  std::string ca_file;
};

Options ParseOptions(int argc, char** argv) {
  Options options;
  fathomly::tools::OptionParser parser(
      "fathomly-hostile-client",
      "fathomly-hostile-client --port P (--framing extension|trailers [--bytes B] |"
      " --hold N [--hold-s S]) [--tls --ca-file F]");
  parser.Value("--port", [&](const std::string& value) {
    options.port = static_cast<std::uint16_t>(std::stoul(value));
  });
  parser.Value("--framing", [&](const std::string& value) { options.framing = value; });
  parser.Value("--bytes", [&](const std::string& value) { options.bytes = std::stoull(value); });
  parser.Value("--hold", [&](const std::string& value) { options.hold = std::stol(value); });
  parser.Value("--hold-s", [&](const std::string& value) { options.hold_s = std::stod(value); });
  parser.Switch("--tls", [&] { options.tls = true; });
  parser.Value("--ca-file", [&](const std::string& value) { options.ca_file = value; });
  parser.Parse(argc, argv);
  if (options.port == 0) parser.Fail("--port is required");
  if (options.framing.empty() == (options.hold == 0)) parser.Fail("one of --framing and --hold");
  if (!options.framing.empty() && options.framing != "extension" && options.framing != "trailers") {
    parser.Fail("--framing is extension or trailers");
  }
  if (options.tls && options.ca_file.empty()) parser.Fail("--tls needs --ca-file");
  return options;
}

struct SSLDeleter {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
  void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};

// One connection, plain or TLS, with blocking reads and writes.
class Connection {
 public:
  // Connected (and over TLS, handshake done) or !ok().
  Connection(std::uint16_t port, SSL_CTX* tls) : socket_(fathomly::bench::StartConnect(port)) {
    if (!socket_.valid() ||
        !fathomly::bench::FinishConnect(socket_, std::chrono::seconds(5)).empty()) {
      socket_.reset();
      return;
    }
    ::fcntl(socket_.get(), F_SETFL, ::fcntl(socket_.get(), F_GETFL) & ~O_NONBLOCK);
    if (tls == nullptr) return;
    ssl_.reset(SSL_new(tls));
    SSL_set_fd(ssl_.get(), socket_.get());
    SSL_set1_host(ssl_.get(), "127.0.0.1");
    if (SSL_connect(ssl_.get()) != 1) socket_.reset();
  }
  bool ok() const { return socket_.valid(); }
  const UniqueFd& socket() const { return socket_; }

  bool Write(const std::string& bytes) {
    if (ssl_) return SSL_write(ssl_.get(), bytes.data(), static_cast<int>(bytes.size())) > 0;
    return ::send(socket_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }
  // Up to `size` bytes, waiting at most `wait`; "" at the end of the stream.
  std::string Read(std::size_t size, std::chrono::milliseconds wait) {
    pollfd entry{socket_.get(), POLLIN, 0};
    if ((!ssl_ || SSL_pending(ssl_.get()) == 0) &&
        ::poll(&entry, 1, static_cast<int>(wait.count())) <= 0) {
      return "";
    }
    std::string received(size, '\0');
    const long read = ssl_ ? SSL_read(ssl_.get(), received.data(), static_cast<int>(size))
                           : ::recv(socket_.get(), received.data(), size, 0);
    received.resize(read > 0 ? static_cast<std::size_t>(read) : 0);
    return received;
  }
  bool Readable() const {
    pollfd entry{socket_.get(), POLLIN, 0};
    return ::poll(&entry, 1, 0) > 0;
  }

 private:
  UniqueFd socket_;
  std::unique_ptr<SSL, SSLDeleter> ssl_;
};

int Flood(const Options& options, SSL_CTX* tls) {
  Connection connection(options.port, tls);
  if (!connection.ok()) {
    std::fprintf(stderr, "fathomly-hostile-client: cannot connect\n");
    return 1;
  }
  const bool extension = options.framing == "extension";
  std::string start =
      "POST /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n";
  start += extension ? "5;name=" : "5\r\nhello\r\n0\r\n";
  const std::string filler = extension ? std::string(16384, 'v') : [] {
    std::string fields;
    while (fields.size() < 16000) fields += "X-Trailer: " + std::string(100, 't') + "\r\n";
    return fields;
  }();
  // A first request takes what a TLS 1.3 server sends after the handshake
  // (session tickets): from then on the socket is readable only once the
  // server answers the flood.
  const std::string first = "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  if (!connection.Write(first) || connection.Read(4096, std::chrono::seconds(5)).empty()) {
    std::fprintf(stderr, "fathomly-hostile-client: no answer to a first request\n");
    return 1;
  }
  const auto began = Clock::now();
  std::size_t sent = connection.Write(start) ? start.size() : 0;
  while (sent > 0 && sent < options.bytes && !connection.Readable() &&
         !fathomly::bench::StopRequested()) {
    if (!connection.Write(filler)) break;
    sent += filler.size();
  }
  const std::string answer = connection.Read(4096, std::chrono::seconds(5));
  const double took_s = std::chrono::duration<double>(Clock::now() - began).count();
  const std::string status = answer.starts_with("HTTP/1.") ? answer.substr(9, 3) : "none";
  std::printf("flood framing=%s tls=%s sent=%zu answer=%s took_s=%.3f\n", options.framing.c_str(),
              tls ? "yes" : "no", sent, status.c_str(), took_s);
  return 0;
}

int Hold(const Options& options, SSL_CTX* tls) {
  fathomly::bench::RaiseDescriptorLimit(options.hold + 64);
  std::vector<Connection> connections;
  long failed = 0;
  for (long i = 0; i < options.hold && !fathomly::bench::StopRequested(); ++i) {
    Connection connection(options.port, tls);
    if (connection.ok()) {
      connections.push_back(std::move(connection));
    } else {
      ++failed;
    }
  }
  std::printf("holding opened=%zu failed=%ld\n", connections.size(), failed);
  std::fflush(stdout);
  const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                        std::chrono::duration<double>(options.hold_s));
  while (!fathomly::bench::StopRequested() && Clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  long closed_by_peer = 0;
  for (const Connection& connection : connections) {
    if (fathomly::bench::PeerClosed(connection.socket())) ++closed_by_peer;
  }
  std::printf("released opened=%zu closed_by_peer=%ld\n", connections.size(), closed_by_peer);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = ParseOptions(argc, argv);
  fathomly::bench::RequestStopOnSignals();
  std::unique_ptr<SSL_CTX, SSLDeleter> tls;
  if (options.tls) {
    tls.reset(SSL_CTX_new(TLS_client_method()));
    if (!tls || SSL_CTX_load_verify_locations(tls.get(), options.ca_file.c_str(), nullptr) != 1) {
      std::fprintf(stderr, "fathomly-hostile-client: cannot load %s\n", options.ca_file.c_str());
      return 1;
    }
    SSL_CTX_set_verify(tls.get(), SSL_VERIFY_PEER, nullptr);
  }
  return options.framing.empty() ? Hold(options, tls.get()) : Flood(options, tls.get());
}
