#include "https/url.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <charconv>

#include "utils/ascii.h"

namespace fathomly::https {
namespace {

bool IsSchemeChar(char c) {
  return utils::IsAsciiAlphanumeric(c) || c == '+' || c == '-' || c == '.';
}

// Splits "host[:port]" or "[v6][:port]"; the port text is empty when absent.
Result<std::pair<std::string_view, std::string_view>> SplitHostPort(std::string_view authority) {
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return Error{"missing \"]\" in host"};
    const std::string_view rest = authority.substr(close + 1);
    if (!rest.empty() && !rest.starts_with(':')) return Error{"invalid character after \"]\""};
    return std::pair{authority.substr(1, close - 1), rest.empty() ? rest : rest.substr(1)};
  }
  const auto colon = authority.rfind(':');
  if (colon == std::string_view::npos) return std::pair{authority, std::string_view()};
  return std::pair{authority.substr(0, colon), authority.substr(colon + 1)};
}

Result<std::uint16_t> ParsePort(std::string_view text, std::uint16_t fallback) {
  if (text.empty()) return fallback;
  const std::optional<std::uint16_t> port = ParsePortNumber(text);
  if (!port) return Error{"invalid port \"" + std::string(text) + "\""};
  return *port;
}

// An IPv6 address in brackets, anything else as it is.
std::string BracketedHost(std::string_view host) {
  if (host.find(':') == std::string_view::npos) return std::string(host);
  return "[" + std::string(host) + "]";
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
  url.scheme = utils::ToLowerAscii(text.substr(0, scheme_end));
  if (url.scheme != "http" && url.scheme != "https") {
    return Error{"unsupported protocol scheme \"" + url.scheme + "\""};
  }
  const std::string_view rest = text.substr(scheme_end + 3);
  if (rest.find('@') != std::string_view::npos) {
    return Error{"user information in the URL is not supported"};
  }
  const auto authority_end = rest.find_first_of("/?#");
  const std::string_view authority = rest.substr(0, authority_end);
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

std::string JoinHostPort(std::string_view host, std::uint16_t port) {
  return BracketedHost(host) + ":" + std::to_string(port);
}

std::optional<std::uint16_t> ParsePortNumber(std::string_view text) {
  unsigned value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc() || stop != end || value == 0 || value > 65535) {
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

std::optional<std::string> IPAddressBytes(const std::string& text) {
  std::array<unsigned char, 16> bytes{};
  if (inet_pton(AF_INET6, text.c_str(), bytes.data()) == 1) {
    return std::string(reinterpret_cast<const char*>(bytes.data()), 16);
  }
  if (inet_pton(AF_INET, text.c_str(), bytes.data()) == 1) {
    return std::string(reinterpret_cast<const char*>(bytes.data()), 4);
  }
  return std::nullopt;
}

std::string URL::HostAndPort() const { return JoinHostPort(host, port); }

std::string URL::Authority() const {
  const std::uint16_t scheme_port = scheme == "https" ? 443 : 80;
  return port != scheme_port ? HostAndPort() : BracketedHost(host);
}

Result<URL> ParseURL(std::string_view text) {
  Result<URL> url = Parse(text);
  if (!url.ok()) return Error{"parse \"" + RedactedURL(text) + "\": " + url.error().message};
  return url;
}

std::string RedactedURL(std::string_view text) {
  std::size_t start = 0;
  if (const auto scheme_end = text.find("://");
      scheme_end != std::string_view::npos &&
      std::all_of(text.begin(), text.begin() + scheme_end, IsSchemeChar)) {
    start = scheme_end + 3;
  }
  const std::size_t at = text.rfind('@');
  if (at == std::string_view::npos || at < start) return std::string(text);
  const std::size_t colon = text.find(':', start);
  if (colon == std::string_view::npos || colon > at) return std::string(text);
  std::string redacted(text);
  redacted.replace(colon + 1, at - colon - 1, kRedactedPassword);
  return redacted;
}

}  // namespace fathomly::https
