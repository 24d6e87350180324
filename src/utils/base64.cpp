/*
 * Converts between bytes and padded base64 by sizing a buffer, letting OpenSSL fill it and cutting
 * it to the real length.
 */
#include "utils/base64.h"

#include <openssl/evp.h>

#include <string>

namespace fathomly::utils {

std::string EncodeBase64(std::string_view data) {
  // EVP_EncodeBlock writes four characters per three bytes begun, and a NUL.
  std::string encoded((data.size() + 2) / 3 * 4 + 1, '\0');
  // Four input bytes get a buffer of (4 + 2) / 3 * 4 + 1 = 9; the call returns 8, and the resize
  // drops the NUL.
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                     reinterpret_cast<const unsigned char*>(data.data()),
                                     static_cast<int>(data.size()));
  encoded.resize(static_cast<std::size_t>(length));
  return encoded;
}

std::optional<std::string> DecodeBase64(std::string_view encoded) {
  if (encoded.size() % 4 != 0) return std::nullopt;
  if (encoded.empty()) return std::string();
  std::string decoded(encoded.size() / 4 * 3 + 1, '\0');
  const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(decoded.data()),
                                     reinterpret_cast<const unsigned char*>(encoded.data()),
                                     static_cast<int>(encoded.size()));
  if (length < 0) return std::nullopt;
  // EVP_DecodeBlock counts the bytes the padding stands for.
  std::size_t size = static_cast<std::size_t>(length);
  // "TQ==" decodes to a reported length of 3; two padding characters take off 2, leaving the
  // single byte "M".
  if (encoded.ends_with("==")) {
    size -= 2;
  } else if (encoded.ends_with("=")) {
    size -= 1;
  }
  decoded.resize(size);
  return decoded;
}

}  // namespace fathomly::utils
