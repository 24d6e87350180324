#include "https/tls_stream.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "https/url.h"

namespace fathomly::https {
namespace {

// The oldest error OpenSSL queued on this thread, as its text; "what" when
// it queued none.
std::string OpenSSLText(std::string_view what) {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return std::string(what);
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

// Socket I/O of our own rather than OpenSSL's socket BIO: that one writes
// with write(2), and a write to a closed peer would raise SIGPIPE whatever
// the process does with that signal.
int SocketFd(BIO* bio) {
  return static_cast<int>(reinterpret_cast<std::intptr_t>(BIO_get_data(bio)));
}

bool WouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

int SocketWrite(BIO* bio, const char* data, int size) {
  BIO_clear_retry_flags(bio);
  const ssize_t sent = ::send(SocketFd(bio), data, static_cast<std::size_t>(size), MSG_NOSIGNAL);
  if (sent < 0 && WouldBlock(errno)) BIO_set_retry_write(bio);
  return static_cast<int>(sent);
}

int SocketRead(BIO* bio, char* data, int size) {
  BIO_clear_retry_flags(bio);
  const ssize_t got = ::recv(SocketFd(bio), data, static_cast<std::size_t>(size), 0);
  if (got < 0 && WouldBlock(errno)) BIO_set_retry_read(bio);
  return static_cast<int>(got);
}

long SocketControl(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }

int SocketCreate(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

// Made once and never freed: a thread may still open a connection while
// the process ends and statics go.
const BIO_METHOD* SocketMethod() {
  static const BIO_METHOD* const method = [] {
    BIO_METHOD* made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "fathomly socket");
    if (made == nullptr) std::abort();
    BIO_meth_set_write(made, &SocketWrite);
    BIO_meth_set_read(made, &SocketRead);
    BIO_meth_set_ctrl(made, &SocketControl);
    BIO_meth_set_create(made, &SocketCreate);
    return made;
  }();
  return method;
}

// The system's trust store as OpenSSL finds it: its hashed directory
// (ca_dir, or the built-in one when it is empty), where each authority is
// read only when a chain names it; the bundle file ("SSL_CERT_FILE" or the
// built-in one) only on a system without that directory.
Status UseSystemTrust(SSL_CTX* context, const std::string& ca_dir) {
  const char* dir = ca_dir.empty() ? X509_get_default_cert_dir() : ca_dir.c_str();
  struct stat info {};
  if (::stat(dir, &info) == 0 && S_ISDIR(info.st_mode)) {
    if (SSL_CTX_load_verify_dir(context, dir) == 1) return {};
  } else if (SSL_CTX_set_default_verify_file(context) == 1) {
    return {};
  }
  return Error{"tls: reading the system trust store: " +
               OpenSSLText("no certificate authority found")};
}

// A server that speaks only older versions either answers with one of them
// or with a protocol_version alert.
bool ServerTooOld(unsigned long code) {
  const int reason = ERR_GET_REASON(code);
  return reason == SSL_R_UNSUPPORTED_PROTOCOL || reason == SSL_R_TLSV1_ALERT_PROTOCOL_VERSION ||
         reason == SSL_R_WRONG_VERSION_NUMBER;
}

}  // namespace

Result<std::shared_ptr<const TrustAnchors>> TrustAnchors::Load(const std::string& ca_file,
                                                               const std::string& ca_dir) {
  ERR_clear_error();
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  if (context == nullptr) return Error{"tls: " + OpenSSLText("cannot create a context")};
  std::shared_ptr<const TrustAnchors> anchors(new TrustAnchors(context));
  SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
  // A peer that closes without close_notify ends the stream all the same;
  // a body that it cut short is caught by the HTTP framing.
  SSL_CTX_set_options(context, SSL_OP_IGNORE_UNEXPECTED_EOF);
  // An idle pooled connection gives its buffers back.
  SSL_CTX_set_mode(context, SSL_MODE_RELEASE_BUFFERS);
  if (ca_file.empty()) {
    if (Status system = UseSystemTrust(context, ca_dir); !system.ok()) return system.error();
  } else if (SSL_CTX_load_verify_file(context, ca_file.c_str()) != 1) {
    return Error{"tls: reading \"" + ca_file +
                 "\": " + OpenSSLText("no certificate authority found")};
  }
  return anchors;
}

TrustAnchors::~TrustAnchors() { SSL_CTX_free(context_); }

TLSStream::TLSStream(std::unique_ptr<TCPStream> tcp, std::shared_ptr<const TrustAnchors> trust,
                     SSL* ssl)
    : tcp_(std::move(tcp)), trust_(std::move(trust)), ssl_(ssl) {}

TLSStream::~TLSStream() {
  // A close_notify if it can leave at once; the socket closes either way.
  ERR_clear_error();
  SSL_shutdown(ssl_);
  ERR_clear_error();
  SSL_free(ssl_);
}

Result<std::unique_ptr<TLSStream>> TLSStream::Handshake(std::unique_ptr<TCPStream> tcp,
                                                        std::shared_ptr<const TrustAnchors> trust,
                                                        const std::string& server_name,
                                                        Deadline deadline, bool offer_h2) {
  ERR_clear_error();
  SSL* ssl = SSL_new(trust->get());
  if (ssl == nullptr) return Error{"tls: " + OpenSSLText("cannot create a session")};
  const int fd = tcp->fd();
  std::unique_ptr<TLSStream> stream(new TLSStream(std::move(tcp), std::move(trust), ssl));
  BIO* bio = BIO_new(SocketMethod());
  if (bio == nullptr) return Error{"tls: " + OpenSSLText("cannot create a socket BIO")};
  BIO_set_data(bio, reinterpret_cast<void*>(std::intptr_t{fd}));
  SSL_set_bio(ssl, bio, bio);

  // Server names are sent and checked for host names; an address is no
  // name and is checked against the certificate's addresses.
  const bool is_address = IPAddressBytes(server_name).has_value();
  const bool named = is_address
                         ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), server_name.c_str())
                         : SSL_set_tlsext_host_name(ssl, server_name.c_str()) == 1 &&
                               SSL_set1_host(ssl, server_name.c_str()) == 1;
  if (!named) return Error{"tls: " + OpenSSLText("cannot set the server name to check")};
  SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  // Length-prefixed protocol names, in order of preference.
  static constexpr unsigned char kH2First[] = "\x02h2\x08http/1.1";
  if (offer_h2 && SSL_set_alpn_protos(ssl, kH2First, sizeof kH2First - 1) != 0) {
    return Error{"tls: " + OpenSSLText("cannot offer ALPN")};
  }

  for (;;) {
    ERR_clear_error();
    const int result = SSL_connect(ssl);
    if (result == 1) return stream;
    if (const long verified = SSL_get_verify_result(ssl); verified != X509_V_OK) {
      return Error{std::string("tls: certificate verification failed: ") +
                   X509_verify_cert_error_string(verified)};
    }
    if (ServerTooOld(ERR_peek_error())) {
      ERR_clear_error();
      return Error{"tls: handshake: the server does not support TLS 1.2 or newer"};
    }
    // A server that keeps sending handshake records never lets poll wait:
    // the deadline is looked at on every round, not only when it does.
    std::string error;
    if (!stream->WaitToRetry(result, deadline, &error)) {
      return Error{"tls: handshake: " + (error.empty() ? "timed out" : error)};
    }
  }
}

bool TLSStream::WaitToRetry(int result, Deadline deadline, std::string* error) const {
  const int saved_errno = errno;
  const int code = SSL_get_error(ssl_, result);
  if (code != SSL_ERROR_WANT_READ && code != SSL_ERROR_WANT_WRITE) {
    *error = OpenSSLText(code == SSL_ERROR_SYSCALL && saved_errno != 0
                             ? std::string(std::strerror(saved_errno))
                         : code == SSL_ERROR_SYSCALL ? "connection closed by the server"
                                                     : "TLS error");
    return false;
  }
  if (Clock::now() >= deadline) return false;
  return tcp_->WaitFor(code == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN, deadline);
}

Status TLSStream::WriteAll(std::string_view data, Deadline deadline) {
  while (!data.empty()) {
    ERR_clear_error();
    // OpenSSL keeps the record it began; the same call with the same data
    // goes on with it.
    const int sent = SSL_write(ssl_, data.data(), static_cast<int>(data.size()));
    if (sent > 0) {
      data.remove_prefix(static_cast<std::size_t>(sent));
      continue;
    }
    std::string error;
    if (!WaitToRetry(sent, deadline, &error)) {
      return Error{"write: " + (error.empty() ? "timed out" : error)};
    }
  }
  return {};
}

Result<std::size_t> TLSStream::ReadSome(char* buffer, std::size_t size, Deadline deadline) {
  for (;;) {
    ERR_clear_error();
    const int got = SSL_read(ssl_, buffer, static_cast<int>(size));
    if (got > 0) return static_cast<std::size_t>(got);
    if (SSL_get_error(ssl_, got) == SSL_ERROR_ZERO_RETURN) return std::size_t{0};
    // WANT_READ also follows records that carry no data (session tickets);
    // a peer sending only those must not hold the read past the deadline.
    std::string error;
    if (!WaitToRetry(got, deadline, &error)) {
      if (error.empty()) return Error{kReadTimedOut};
      return Error{"read: " + error};
    }
  }
}

std::string TLSStream::alpn() const {
  const unsigned char* name = nullptr;
  unsigned int length = 0;
  SSL_get0_alpn_selected(ssl_, &name, &length);
  return name == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(name), length);
}

bool TLSStream::IdleAndOpen() const { return SSL_has_pending(ssl_) == 0 && tcp_->IdleAndOpen(); }

}  // namespace fathomly::https
