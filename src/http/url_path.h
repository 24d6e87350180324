#pragma once
// Texts of URL paths: cleaning, percent-encoding and decoding, by the rules
// web clients and the route table expect.

#include <string>
#include <string_view>

#include "utils/result.h"

namespace fathomly::http {

// The canonical form of a request path: rooted, no repeated slashes, no "."
// or ".." segments (a ".." above the root is dropped), and a final slash kept
// when the path had one. The empty path cleans to "/".
std::string CleanPath(std::string_view path);

// Percent-encodes what may not stand as is in a URL path: everything but
// letters, digits, "-_.~" and "$&+,/:;=@". Bytes are written as %XX.
std::string EscapePath(std::string_view path);

// Decodes %XX escapes ("+" stays "+"). A "%" without two hex digits after it
// is an error.
Result<std::string> UnescapePath(std::string_view escaped);

// Writes every byte at or above 0x80 as %XX, for a header value that must be
// ASCII.
std::string HexEscapeNonAscii(std::string_view text);

}  // namespace fathomly::http
