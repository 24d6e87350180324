#pragma once
// The part of a failed answer's body that goes to the log: enough to see
// what the server said, never megabytes in one line. Other text a peer
// chose (a proxy's reason phrase) is cut to the same length.

#include <cstddef>
#include <string>
#include <string_view>

namespace fathomly::https {

// A failed answer's body is logged up to this many bytes.
inline constexpr std::size_t kLoggedBodyBytes = 1024;

// The first kLoggedBodyBytes of body at most, shortened further so that it
// does not end inside a UTF-8 sequence: a character is shown whole or not at
// all. The whole body when it fits.
std::string_view BodyExcerpt(std::string_view body);

// Text a peer chose, as a message carries it: the whole text when it fits in
// kLoggedBodyBytes, otherwise its BodyExcerpt followed by "... (N bytes)".
std::string CappedText(std::string_view text);

}  // namespace fathomly::https
