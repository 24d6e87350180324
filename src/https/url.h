#pragma once
// Absolute http and https URLs as the API client sends them: where to
// connect, what to name as Host, and the request target.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "utils/result.h"

namespace fathomly::https {

struct URL {
  std::string scheme;  // "http" or "https", in lower case
  std::string host;    // a name or an address; IPv6 without its brackets
  std::uint16_t port = 0;
  std::string target;  // path and query, always starting with "/"; no fragment

  // "host" or "host:port" when the port is not the scheme's own, with
  // brackets around an IPv6 address: the Host header and a CONNECT target.
  std::string Authority() const;
  // "host:port" always, IPv6 in brackets: for messages and CONNECT.
  std::string HostAndPort() const;
};

// "host:port", with brackets around an IPv6 address: how dial errors, cache
// keys and CONNECT name an endpoint.
std::string JoinHostPort(std::string_view host, std::uint16_t port);

// A port number "1" to "65535"; anything else, 0 included, is none.
std::optional<std::uint16_t> ParsePortNumber(std::string_view text);

// The 4 bytes of an IPv4 or the 16 of an IPv6 address written as text, or
// nothing when text is a name.
std::optional<std::string> IPAddressBytes(const std::string& text);

// Parses "scheme://host[:port][/path][?query][#fragment]". Only http and
// https are accepted and the path is kept exactly as written. User
// information is refused, and so is any "@" after the scheme: a password
// written with a raw "/", "?" or "#" must not be taken apart into host, port
// and path, where it would show in a message. An error reads
// "parse \"TEXT\": REASON", TEXT redacted as RedactedURL writes it.
Result<URL> ParseURL(std::string_view text);

// Shown in messages in place of a URL's password, as Go's url.Redacted
// shows it.
inline constexpr std::string_view kRedactedPassword = "xxxxx";

// The URL as a message may show it: the password of its user information
// ("scheme://user:password@host...", the scheme optional) replaced by
// kRedactedPassword; a URL without a password unchanged. The user
// information is taken to end at the last "@", so that a password holding a
// raw "/", "?", "#" or "@" is hidden whole (at worst more than the password
// is hidden).
std::string RedactedURL(std::string_view text);

}  // namespace fathomly::https
