/*
 * Makes a certificate authority with its server and client certificates in memory, then writes
 * each certificate and key out as PEM text. Both public functions go through one writer, which
 * throws when the text can't be written, so a caller that gets a result has all its files.
 */
#include "support/tls_files.h"

#include <fstream>
#include <stdexcept>

namespace fathomly::testing {
namespace {

void WriteText(const std::filesystem::path& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << text;
  // A failed open or write leaves the stream failed, so this one check after the flush covers
  // both.
  if (!file.flush()) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

TLSFiles WriteTLSFiles(const std::filesystem::path& dir, const std::string& prefix) {
  const mock::TestCA ca = mock::MakeTestCA();
  const mock::Key client_key = mock::NewKey();
  const mock::Certificate client =
      mock::IssueCertificate(ca, client_key.get(), "scraper", mock::Usage::kClient);
  TLSFiles files{.ca = dir / (prefix + "-ca.pem"),
                 .server_certificate = dir / (prefix + "-server.pem"),
                 .server_key = dir / (prefix + "-server-key.pem"),
                 .client_certificate = dir / (prefix + "-client.pem"),
                 .client_key = dir / (prefix + "-client-key.pem")};
  WriteText(files.ca, mock::ToPEM(ca.ca_certificate.get()));
  WriteText(files.server_certificate, mock::ToPEM(ca.server_certificate.get()));
  WriteText(files.server_key, mock::KeyToPEM(ca.server_key.get()));
  WriteText(files.client_certificate, mock::ToPEM(client.get()));
  WriteText(files.client_key, mock::KeyToPEM(client_key.get()));
  return files;
}

void ReplaceFile(const std::filesystem::path& path, const std::string& text) {
  // The new file stands in the same directory because a rename can't cross file systems.
  const std::filesystem::path fresh = path.string() + ".new";
  WriteText(fresh, text);
  std::filesystem::rename(fresh, path);
}

}  // namespace fathomly::testing
