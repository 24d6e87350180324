#include "https/tls_stream.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "https/url.h"

namespace fathomly::https {
namespace {

std::string GnuTLSText(int code) { return gnutls_strerror(code); }

// The socket's own I/O, so that a write to a closed peer never raises
// SIGPIPE whatever the process does with that signal.
ssize_t Push(gnutls_transport_ptr_t fd, const void* data, std::size_t size) {
  return ::send(static_cast<int>(reinterpret_cast<std::intptr_t>(fd)), data, size, MSG_NOSIGNAL);
}

ssize_t Pull(gnutls_transport_ptr_t fd, void* data, std::size_t size) {
  return ::recv(static_cast<int>(reinterpret_cast<std::intptr_t>(fd)), data, size, 0);
}

// Why the certificate was refused, in GnuTLS's own words.
std::string VerificationText(gnutls_session_t session) {
  const unsigned status = gnutls_session_get_verify_cert_status(session);
  gnutls_datum_t text{};
  if (gnutls_certificate_verification_status_print(status, GNUTLS_CRT_X509, &text, 0) < 0) {
    return "certificate verification failed";
  }
  std::string message = "certificate verification failed: ";
  message.append(reinterpret_cast<const char*>(text.data), text.size);
  gnutls_free(text.data);
  return message;
}

// The protocol versions every connection offers: the system's defaults
// without anything older than TLS 1.2. Built once and never freed: a thread
// may still open a connection while the process ends and statics go.
class VersionPriority {
 public:
  static const VersionPriority& Get() {
    static const VersionPriority priority;
    return priority;
  }
  VersionPriority(const VersionPriority&) = delete;
  VersionPriority& operator=(const VersionPriority&) = delete;

  Status ApplyTo(gnutls_session_t session) const {
    const int code = code_ < 0 ? code_ : gnutls_priority_set(session, priority_);
    if (code < 0) return Error{"tls: setting the protocol versions: " + GnuTLSText(code)};
    return {};
  }

 private:
  VersionPriority()
      : code_(gnutls_priority_init2(&priority_, "-VERS-SSL3.0:-VERS-TLS1.0:-VERS-TLS1.1", nullptr,
                                    GNUTLS_PRIORITY_INIT_DEF_APPEND)) {}

  gnutls_priority_t priority_ = nullptr;
  int code_;
};

// A server that speaks only older versions either answers with one of them
// or with a protocol_version alert; both read as GnuTLS's codes otherwise.
bool ServerTooOld(gnutls_session_t session, int code) {
  return code == GNUTLS_E_UNSUPPORTED_VERSION_PACKET ||
         (code == GNUTLS_E_FATAL_ALERT_RECEIVED &&
          gnutls_alert_get(session) == GNUTLS_A_PROTOCOL_VERSION);
}

}  // namespace

Result<std::shared_ptr<const TrustAnchors>> TrustAnchors::Load(const std::string& ca_file) {
  gnutls_certificate_credentials_t credentials = nullptr;
  if (const int code = gnutls_certificate_allocate_credentials(&credentials); code < 0) {
    return Error{"tls: " + GnuTLSText(code)};
  }
  std::shared_ptr<const TrustAnchors> anchors(new TrustAnchors(credentials));
  const int loaded = ca_file.empty() ? gnutls_certificate_set_x509_system_trust(credentials)
                                     : gnutls_certificate_set_x509_trust_file(
                                           credentials, ca_file.c_str(), GNUTLS_X509_FMT_PEM);
  const std::string source = ca_file.empty() ? "the system trust store" : "\"" + ca_file + "\"";
  if (loaded < 0) return Error{"tls: reading " + source + ": " + GnuTLSText(loaded)};
  if (loaded == 0) return Error{"tls: no certificate authority in " + source};
  return anchors;
}

TrustAnchors::~TrustAnchors() { gnutls_certificate_free_credentials(credentials_); }

TLSStream::TLSStream(std::unique_ptr<TCPStream> tcp, std::shared_ptr<const TrustAnchors> trust,
                     gnutls_session_t session)
    : tcp_(std::move(tcp)), trust_(std::move(trust)), session_(session) {}

TLSStream::~TLSStream() {
  // A close_notify if it can leave at once; the socket closes either way.
  gnutls_bye(session_, GNUTLS_SHUT_WR);
  gnutls_deinit(session_);
}

Result<std::unique_ptr<TLSStream>> TLSStream::Handshake(std::unique_ptr<TCPStream> tcp,
                                                        std::shared_ptr<const TrustAnchors> trust,
                                                        const std::string& server_name,
                                                        Deadline deadline) {
  gnutls_session_t session = nullptr;
  if (const int code = gnutls_init(&session, GNUTLS_CLIENT | GNUTLS_NONBLOCK); code < 0) {
    return Error{"tls: " + GnuTLSText(code)};
  }
  const int fd = tcp->fd();
  std::unique_ptr<TLSStream> stream(new TLSStream(std::move(tcp), std::move(trust), session));
  if (Status versions = VersionPriority::Get().ApplyTo(session); !versions.ok()) {
    return versions.error();
  }
  gnutls_credentials_set(session, GNUTLS_CRD_CERTIFICATE, stream->trust_->get());
  // Server names are sent for host names only: an address is no name.
  if (!IPAddressBytes(server_name)) {
    gnutls_server_name_set(session, GNUTLS_NAME_DNS, server_name.data(), server_name.size());
  }
  gnutls_session_set_verify_cert(session, server_name.c_str(), 0);
  gnutls_transport_set_ptr(session, reinterpret_cast<gnutls_transport_ptr_t>(std::intptr_t{fd}));
  gnutls_transport_set_push_function(session, &Push);
  gnutls_transport_set_pull_function(session, &Pull);

  for (;;) {
    const int code = gnutls_handshake(session);
    if (code == GNUTLS_E_SUCCESS) return stream;
    if (code == GNUTLS_E_CERTIFICATE_VERIFICATION_ERROR) {
      return Error{"tls: " + VerificationText(session)};
    }
    if (ServerTooOld(session, code)) {
      return Error{"tls: handshake: the server does not support TLS 1.2 or newer"};
    }
    if (code != GNUTLS_E_AGAIN && code != GNUTLS_E_INTERRUPTED) {
      return Error{"tls: handshake: " + GnuTLSText(code)};
    }
    // A server that keeps sending handshake records never lets poll wait:
    // the deadline is looked at on every round, not only when it does.
    if (Clock::now() >= deadline || !stream->WaitForTransport(deadline)) {
      return Error{"tls: handshake: timed out"};
    }
  }
}

bool TLSStream::WaitForTransport(Deadline deadline) const {
  return tcp_->WaitFor(gnutls_record_get_direction(session_) == 1 ? POLLOUT : POLLIN, deadline);
}

Status TLSStream::WriteAll(std::string_view data, Deadline deadline) {
  while (!data.empty()) {
    const ssize_t sent = gnutls_record_send(session_, data.data(), data.size());
    if (sent > 0) {
      data.remove_prefix(static_cast<std::size_t>(sent));
    } else if (sent == GNUTLS_E_AGAIN || sent == GNUTLS_E_INTERRUPTED) {
      // GnuTLS keeps the record it began; the same call with the same data
      // goes on with it.
      if (!WaitForTransport(deadline)) return Error{"write: timed out"};
    } else {
      return Error{"write: " + GnuTLSText(static_cast<int>(sent))};
    }
  }
  return {};
}

Result<std::size_t> TLSStream::ReadSome(char* buffer, std::size_t size, Deadline deadline) {
  for (;;) {
    const ssize_t got = gnutls_record_recv(session_, buffer, size);
    if (got >= 0) return static_cast<std::size_t>(got);
    // A peer that closes without close_notify ends the stream all the same;
    // a body that it cut short is caught by the HTTP framing.
    if (got == GNUTLS_E_PREMATURE_TERMINATION) return std::size_t{0};
    if (got != GNUTLS_E_AGAIN && got != GNUTLS_E_INTERRUPTED) {
      return Error{"read: " + GnuTLSText(static_cast<int>(got))};
    }
    // AGAIN also follows records that carry no data (session tickets); a
    // peer sending only those must not hold the read past the deadline.
    if (Clock::now() >= deadline || !WaitForTransport(deadline)) return Error{kReadTimedOut};
  }
}

bool TLSStream::IdleAndOpen() const {
  return gnutls_record_check_pending(session_) == 0 && tcp_->IdleAndOpen();
}

}  // namespace fathomly::https
