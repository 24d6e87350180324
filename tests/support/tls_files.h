#pragma once
// A certificate authority of a test's own and what it issued, written as PEM
// files into a directory: the CA certificate, a server certificate for
// 127.0.0.1, ::1 and localhost with its key, and a client certificate with
// its key.

#include <filesystem>
#include <string>

#include "mock_api/test_ca.h"

namespace fathomly::testing {

struct TLSFiles {
  std::filesystem::path ca;
  std::filesystem::path server_certificate;
  std::filesystem::path server_key;
  std::filesystem::path client_certificate;
  std::filesystem::path client_key;
};

// Makes a new CA and writes its files into dir, named "<prefix>-ca.pem",
// "<prefix>-server.pem", "<prefix>-server-key.pem", "<prefix>-client.pem" and
// "<prefix>-client-key.pem". Throws std::runtime_error when OpenSSL fails.
TLSFiles WriteTLSFiles(const std::filesystem::path& dir, const std::string& prefix);

// Writes text to path through a new file renamed over it, as a certificate
// renewal does.
void ReplaceFile(const std::filesystem::path& path, const std::string& text);

}  // namespace fathomly::testing
