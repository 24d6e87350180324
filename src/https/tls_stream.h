#pragma once
// TLS over a TCP connection with GnuTLS: TLS 1.2 or newer only, and the
// server's certificate chain and its name are always verified, against a PEM
// file of certificate authorities or the system's trust store.

#include <gnutls/gnutls.h>

#include <memory>
#include <string>

#include "https/byte_stream.h"
#include "https/tcp_stream.h"

namespace fathomly::https {

// The certificate authorities a client trusts; shared by all its
// connections, read once.
class TrustAnchors {
 public:
  // ca_file: a PEM file; empty: the system's trust store.
  static Result<std::shared_ptr<const TrustAnchors>> Load(const std::string& ca_file);
  ~TrustAnchors();
  TrustAnchors(const TrustAnchors&) = delete;
  TrustAnchors& operator=(const TrustAnchors&) = delete;

  gnutls_certificate_credentials_t get() const { return credentials_; }

 private:
  explicit TrustAnchors(gnutls_certificate_credentials_t credentials) : credentials_(credentials) {}

  gnutls_certificate_credentials_t credentials_;
};

class TLSStream final : public ByteStream {
 public:
  // Runs the client handshake over tcp for server_name (a host name or an
  // IP address, which is then checked against the certificate's addresses).
  static Result<std::unique_ptr<TLSStream>> Handshake(std::unique_ptr<TCPStream> tcp,
                                                      std::shared_ptr<const TrustAnchors> trust,
                                                      const std::string& server_name,
                                                      Deadline deadline);
  ~TLSStream() override;
  TLSStream(const TLSStream&) = delete;
  TLSStream& operator=(const TLSStream&) = delete;

  Status WriteAll(std::string_view data, Deadline deadline) override;
  Result<std::size_t> ReadSome(char* buffer, std::size_t size, Deadline deadline) override;
  bool IdleAndOpen() const override;

 private:
  TLSStream(std::unique_ptr<TCPStream> tcp, std::shared_ptr<const TrustAnchors> trust,
            gnutls_session_t session);

  // Waits for the direction GnuTLS last blocked on; false at the deadline.
  bool WaitForTransport(Deadline deadline) const;

  std::unique_ptr<TCPStream> tcp_;
  std::shared_ptr<const TrustAnchors> trust_;  // must outlive session_
  gnutls_session_t session_;
};

}  // namespace fathomly::https
