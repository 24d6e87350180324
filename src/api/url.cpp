/*
 * Parses an absolute http or https URL into scheme, host, port and request target, and writes host
 * and port back out as text. ParseURL wraps Parse, which cuts the text at the authority's end and
 * stops at the first part it refuses. Hosts are stored without the brackets of an IPv6 literal, so
 * HostAndPort and Authority put them back.
 */
#include "api/url.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace fathomly::api {
namespace {

std::string Lower(std::string_view text) {
  std::string lower(text);
  // std::tolower is undefined for negative values, so the byte arrives as an unsigned char.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

bool IsSchemeChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
}

// Splits "host[:port]" or "[v6][:port]"; the port text is empty when absent.
Result<std::pair<std::string_view, std::string_view>> SplitHostPort(std::string_view authority) {
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return Error{"missing \"]\" in host"};
    const std::string_view rest = authority.substr(close + 1);
    if (!rest.empty() && !rest.starts_with(':')) return Error{"invalid character after \"]\""};
    // "[::1]:8080" gives "::1" and "8080"; "[::1]" alone gives an empty port text.
    return std::pair{authority.substr(1, close - 1), rest.empty() ? rest : rest.substr(1)};
  }
  const auto colon = authority.rfind(':');
  if (colon == std::string_view::npos) return std::pair{authority, std::string_view()};
  return std::pair{authority.substr(0, colon), authority.substr(colon + 1)};
}

Result<std::uint16_t> ParsePort(std::string_view text, std::uint16_t fallback) {
  if (text.empty()) return fallback;
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end check refuses trailing text such as "80x", which from_chars alone would read as 80. A
  // number too large for unsigned arrives as an error, and 65536 is caught by the range test.
  if (error != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535) {
    return Error{"invalid port \"" + std::string(text) + "\""};
  }
  return static_cast<std::uint16_t>(value);
}

bool IsValidHost(std::string_view host) {
  return !host.empty() && std::none_of(host.begin(), host.end(), [](unsigned char c) {
    return c <= ' ' || c == 0x7F || c == '/' || c == '?' || c == '#' || c == '@' || c == '%';
  });
}

Result<URL> Parse(std::string_view text) {
  const auto scheme_end = text.find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0 ||
      !std::all_of(text.begin(), text.begin() + scheme_end, IsSchemeChar)) {
    return Error{"missing protocol scheme"};
  }
  URL url;
  url.scheme = Lower(text.substr(0, scheme_end));
  // The scheme is already lower case here, so "HTTPS" passes too, and the port fallback below can
  // compare it exactly.
  if (url.scheme != "http" && url.scheme != "https") {
    return Error{"unsupported protocol scheme \"" + url.scheme + "\""};
  }
  const std::string_view rest = text.substr(scheme_end + 3);
  const auto authority_end = rest.find_first_of("/?#");
  const std::string_view authority = rest.substr(0, authority_end);
  // Only the authority is searched, so an '@' in the path or query is accepted.
  if (authority.find('@') != std::string_view::npos) {
    return Error{"user information in the URL is not supported"};
  }
  const auto host_port = SplitHostPort(authority);
  if (!host_port.ok()) return host_port.error();
  if (!IsValidHost(host_port->first))
    return Error{"invalid host \"" + std::string(host_port->first) + "\""};
  url.host = std::string(host_port->first);
  const auto port = ParsePort(host_port->second, url.scheme == "https" ? 443 : 80);
  if (!port.ok()) return port.error();
  url.port = *port;

  std::string_view target =
      authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);
  target = target.substr(0, target.find('#'));
  if (std::any_of(target.begin(), target.end(),
                  [](unsigned char c) { return c <= ' ' || c == 0x7F; })) {
    return Error{"invalid character in path or query"};
  }
  url.target = target.starts_with('/') ? std::string(target) : "/" + std::string(target);
  return url;
}

}  // namespace

std::string URL::HostAndPort() const {
  // A colon in the stored host marks an IPv6 literal: "::1" with port 80 gives "[::1]:80".
  const bool v6 = host.find(':') != std::string::npos;
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::string URL::Authority() const {
  const std::uint16_t scheme_port = scheme == "https" ? 443 : 80;
  // The port is left out when it is the scheme's own, so https on 443 gives just the host.
  if (port != scheme_port) return HostAndPort();
  return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

Result<URL> ParseURL(std::string_view text) {
  Result<URL> url = Parse(text);
  if (!url.ok()) return Error{"parse \"" + std::string(text) + "\": " + url.error().message};
  return url;
}

}  // namespace fathomly::api
