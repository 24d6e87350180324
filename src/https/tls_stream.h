#pragma once
// TLS over a TCP connection with OpenSSL: TLS 1.2 or newer only, and the
// server's certificate chain and its name are always verified, against a PEM
// file of certificate authorities or the system's trust store.

#include <openssl/types.h>

#include <memory>
#include <string>

#include "https/byte_stream.h"
#include "https/tcp_stream.h"

namespace fathomly::https {

// The certificate authorities a client trusts and the settings of its
// connections; shared by all of them.
class TrustAnchors {
 public:
  // ca_file: a PEM file, read whole now. Empty: the system's trust store,
  // looked up by subject in its hashed directory when a chain needs an
  // authority, so that only the authorities in use are ever parsed or held.
  // ca_dir names that directory; empty: OpenSSL's built-in one.
  static Result<std::shared_ptr<const TrustAnchors>> Load(const std::string& ca_file,
                                                          const std::string& ca_dir = "");
  ~TrustAnchors();
  TrustAnchors(const TrustAnchors&) = delete;
  TrustAnchors& operator=(const TrustAnchors&) = delete;

  SSL_CTX* get() const { return context_; }

 private:
  explicit TrustAnchors(SSL_CTX* context) : context_(context) {}

  SSL_CTX* context_;
};

class TLSStream final : public ByteStream {
 public:
  // Runs the client handshake over tcp for server_name (a host name or an
  // IP address, which is then checked against the certificate's addresses).
  // With offer_h2 the handshake offers ALPN "h2" and "http/1.1", and the
  // server's choice is then in alpn().
  static Result<std::unique_ptr<TLSStream>> Handshake(std::unique_ptr<TCPStream> tcp,
                                                      std::shared_ptr<const TrustAnchors> trust,
                                                      const std::string& server_name,
                                                      Deadline deadline, bool offer_h2 = false);
  ~TLSStream() override;
  TLSStream(const TLSStream&) = delete;
  TLSStream& operator=(const TLSStream&) = delete;

  Status WriteAll(std::string_view data, Deadline deadline) override;
  Result<std::size_t> ReadSome(char* buffer, std::size_t size, Deadline deadline) override;
  bool IdleAndOpen() const override;

  // The protocol the server chose by ALPN ("h2", "http/1.1"); empty when it
  // chose none.
  std::string alpn() const;

 private:
  TLSStream(std::unique_ptr<TCPStream> tcp, std::shared_ptr<const TrustAnchors> trust, SSL* ssl);

  // Waits for what OpenSSL asked for after a call returned `result`: true
  // when the call should be made again, false on an error or at the deadline
  // (then *error says which).
  bool WaitToRetry(int result, Deadline deadline, std::string* error) const;

  std::unique_ptr<TCPStream> tcp_;
  std::shared_ptr<const TrustAnchors> trust_;  // must outlive ssl_
  SSL* ssl_;
};

}  // namespace fathomly::https
