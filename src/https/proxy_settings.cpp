#include "https/proxy_settings.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include "utils/ascii.h"
#include "utils/base64.h"

namespace fathomly::https {
namespace {

// curl's port when a proxy's URL names none.
constexpr std::uint16_t kDefaultProxyPort = 1080;

using utils::ToLowerAscii;
using utils::TrimSpace;

// ---- no_proxy ----

struct NoProxyEntry {
  std::string host;  // lower case, IPv6 without brackets
  std::optional<std::uint16_t> port;
};

// "host", "host:port", "[v6]", "[v6]:port" or a bare IPv6 address. An entry
// that cannot be read (a bad port, an open bracket) matches nothing.
std::optional<NoProxyEntry> ParseNoProxyEntry(std::string_view entry) {
  std::string_view host = entry;
  std::string_view port;
  bool has_port = false;
  if (entry.front() == '[') {
    const std::size_t close = entry.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = entry.substr(1, close - 1);
    const std::string_view after = entry.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      port = after.substr(1);
      has_port = true;
    }
  } else if (const std::size_t colon = entry.find(':');
             colon != std::string_view::npos &&
             entry.find(':', colon + 1) == std::string_view::npos) {
    host = entry.substr(0, colon);
    port = entry.substr(colon + 1);
    has_port = true;
  }
  NoProxyEntry parsed{ToLowerAscii(host), std::nullopt};
  if (has_port) {
    parsed.port = ParsePortNumber(port);
    if (!parsed.port) return std::nullopt;
  }
  return parsed;
}

// A name matches itself and the names under it; "*.example.com" and
// ".example.com" say the same as "example.com".
bool NameMatches(std::string_view host, std::string_view domain) {
  if (domain.starts_with("*.")) domain.remove_prefix(1);
  if (domain.starts_with('.')) domain.remove_prefix(1);
  if (domain.ends_with('.')) domain.remove_suffix(1);
  if (domain.empty()) return false;
  if (host == domain) return true;
  return host.size() > domain.size() && host.ends_with(domain) &&
         host[host.size() - domain.size() - 1] == '.';
}

// Whether no_proxy sends calls to target directly. An address matches only
// the same address ("0.0.1" is no domain of "10.0.0.1"), a name only a name.
bool ReachedDirectly(const std::string& no_proxy, const URL& target) {
  std::string host = ToLowerAscii(target.host);
  if (host.ends_with('.')) host.pop_back();
  const std::optional<std::string> address = IPAddressBytes(host);

  std::string_view rest = no_proxy;
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    const std::string_view entry = TrimSpace(rest.substr(0, comma));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    if (entry.empty()) continue;
    if (entry == "*") return true;

    const std::optional<NoProxyEntry> parsed = ParseNoProxyEntry(entry);
    if (!parsed || (parsed->port && *parsed->port != target.port)) continue;
    const std::optional<std::string> entry_address = IPAddressBytes(parsed->host);
    if (address || entry_address) {
      if (address == entry_address) return true;
    } else if (NameMatches(host, parsed->host)) {
      return true;
    }
  }
  return false;
}

// ---- the proxy's URL ----

// ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ), as RFC 3986 writes a scheme.
bool IsScheme(std::string_view text) {
  if (text.empty() || !utils::IsAsciiLetter(text.front())) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return utils::IsAsciiAlphanumeric(c) || c == '+' || c == '-' || c == '.';
  });
}

// A proxy URL cut into its parts, without any decoding.
struct ProxyURLParts {
  std::string_view scheme;  // empty when none is written
  std::optional<std::string_view> user_info;
  std::string_view host_and_port;  // up to the first "/" after the user information
};

// The user information ends at the last "@", so that a password written
// with a raw "/", "@" or "#" still stays inside it (and out of messages).
ProxyURLParts SplitProxyURL(std::string_view text) {
  ProxyURLParts parts;
  if (const std::size_t sep = text.find("://");
      sep != std::string_view::npos && IsScheme(text.substr(0, sep))) {
    parts.scheme = text.substr(0, sep);
    text.remove_prefix(sep + 3);
  }
  if (const std::size_t at = text.rfind('@'); at != std::string_view::npos) {
    parts.user_info = text.substr(0, at);
    text.remove_prefix(at + 1);
  }
  parts.host_and_port = text.substr(0, text.find('/'));
  return parts;
}

std::optional<std::string> PercentDecode(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      decoded += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = utils::HexValue(text[i + 1]);
    const int low = utils::HexValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    decoded += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return decoded;
}

// "user[:password]", percent-encoded, as a Basic Proxy-Authorization value.
Result<std::string> Authorization(std::string_view user_info) {
  const std::size_t colon = user_info.find(':');
  const std::optional<std::string> user = PercentDecode(user_info.substr(0, colon));
  const std::optional<std::string> password =
      colon == std::string_view::npos ? std::string() : PercentDecode(user_info.substr(colon + 1));
  if (!user || !password) return Error{"bad percent escape in the user information"};
  return "Basic " + utils::EncodeBase64(*user + ":" + *password);
}

bool IsNameChar(char c) {
  return utils::IsAsciiAlphanumeric(c) || c == '-' || c == '.' || c == '_';
}

// "host", "host:port", "[v6]" or "[v6]:port"; no port means curl's 1080.
Result<Proxy> ParseHostAndPort(std::string_view text) {
  Proxy proxy;
  std::string_view port;
  if (text.starts_with('[')) {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos) return Error{"no \"]\" after the IPv6 address"};
    proxy.host = std::string(text.substr(1, close - 1));
    if (!IPAddressBytes(proxy.host) || proxy.host.find(':') == std::string::npos) {
      return Error{"bad IPv6 address \"" + proxy.host + "\""};
    }
    const std::string_view after = text.substr(close + 1);
    if (!after.empty() && after.front() != ':') return Error{"bad text after the IPv6 address"};
    if (!after.empty()) port = after.substr(1);
  } else {
    const std::size_t colon = text.find(':');
    proxy.host = std::string(text.substr(0, colon));
    if (colon != std::string_view::npos) port = text.substr(colon + 1);
    for (const char c : proxy.host) {
      if (!IsNameChar(c)) return Error{"bad host \"" + proxy.host + "\""};
    }
  }
  if (proxy.host.empty()) return Error{"no host"};
  proxy.port = kDefaultProxyPort;
  if (!port.empty()) {
    const std::optional<std::uint16_t> number = ParsePortNumber(port);
    if (!number) return Error{"bad port \"" + std::string(port) + "\""};
    proxy.port = *number;
  }
  return proxy;
}

Result<Proxy> ParseProxy(std::string_view text) {
  const ProxyURLParts parts = SplitProxyURL(text);
  if (!parts.scheme.empty() && ToLowerAscii(parts.scheme) != "http") {
    return Error{"only http:// proxies are supported"};
  }
  Result<Proxy> proxy = ParseHostAndPort(parts.host_and_port);
  if (!proxy.ok()) return proxy;
  if (parts.user_info && !parts.user_info->empty()) {
    Result<std::string> authorization = Authorization(*parts.user_info);
    if (!authorization.ok()) return authorization.error();
    proxy->authorization = std::move(*authorization);
  }
  return proxy;
}

}  // namespace

ProxySettings::ProxySettings(std::string http_proxy, std::string https_proxy, std::string no_proxy)
    : http_proxy_(std::move(http_proxy)),
      https_proxy_(std::move(https_proxy)),
      no_proxy_(std::move(no_proxy)) {}

Result<std::optional<Proxy>> ProxySettings::For(const URL& target) const {
  std::string_view setting;
  if (target.scheme == "https") setting = https_proxy_;
  if (target.scheme == "http") setting = http_proxy_;
  setting = TrimSpace(setting);
  if (setting.empty() || ReachedDirectly(no_proxy_, target)) return std::optional<Proxy>();

  Result<Proxy> proxy = ParseProxy(setting);
  if (!proxy.ok()) {
    return Error{"proxy \"" + RedactedURL(setting) + "\": " + proxy.error().message};
  }
  return std::optional<Proxy>(std::move(*proxy));
}

}  // namespace fathomly::https
