#pragma once
// The part of a failed answer's body that goes to the log: enough to see
// what the server said, never megabytes in one line.

#include <cstddef>
#include <string_view>

namespace fathomly::https {

// A failed answer's body is logged up to this many bytes.
inline constexpr std::size_t kLoggedBodyBytes = 1024;

// The first kLoggedBodyBytes of body at most, shortened further so that it
// does not end inside a UTF-8 sequence: a character is shown whole or not at
// all. The whole body when it fits.
std::string_view BodyExcerpt(std::string_view body);

}  // namespace fathomly::https
