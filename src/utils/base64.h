#pragma once
// Base64 (RFC 4648, the standard alphabet with padding), as HTTP's Basic
// credentials carry it: OpenSSL's encoder and decoder, never our own.

#include <optional>
#include <string>
#include <string_view>

namespace fathomly::utils {

// The text in base64, padded to whole groups of four characters.
std::string EncodeBase64(std::string_view data);

// The bytes that padded base64 stands for, or nullopt when the text is not
// whole groups of four characters of the alphabet. An empty text is empty data.
std::optional<std::string> DecodeBase64(std::string_view encoded);

}  // namespace fathomly::utils
