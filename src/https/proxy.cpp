#include "https/proxy.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

namespace fathomly::https {
namespace {

// curl's port when a proxy's URL names none.
constexpr std::uint16_t kDefaultProxyPort = 1080;
// A CONNECT answer has a status line and a few headers; more than this is
// not a proxy talking.
constexpr std::size_t kMaxAnswerHeader = 16 * 1024;
// Shown in messages in place of a proxy's password.
constexpr std::string_view kHiddenPassword = "xxxxx";

std::string GetEnvironment(const char* lower, const char* upper) {
  for (const char* name : {lower, upper}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return "";
}

std::string_view TrimSpaces(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::string AsciiLower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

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
  NoProxyEntry parsed{AsciiLower(host), std::nullopt};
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
  std::string host = AsciiLower(target.host);
  if (host.ends_with('.')) host.pop_back();
  const std::optional<std::string> address = IPAddressBytes(host);

  std::string_view rest = no_proxy;
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    const std::string_view entry = TrimSpaces(rest.substr(0, comma));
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
  const auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (text.empty() || !alpha(text.front())) return false;
  return std::all_of(text.begin(), text.end(), [&](char c) {
    return alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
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

// The proxy's URL as messages may show it: the password replaced.
std::string Redacted(std::string_view text) {
  const ProxyURLParts parts = SplitProxyURL(text);
  if (!parts.user_info) return std::string(text);
  const std::size_t colon = parts.user_info->find(':');
  if (colon == std::string_view::npos) return std::string(text);
  // user_info views text itself: its offset there is where it begins.
  const std::size_t user_start = static_cast<std::size_t>(parts.user_info->data() - text.data());
  const std::size_t password_start = user_start + colon + 1;
  const std::size_t password_end = user_start + parts.user_info->size();
  std::string redacted(text);
  redacted.replace(password_start, password_end - password_start, kHiddenPassword);
  return redacted;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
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
    const int high = HexValue(text[i + 1]);
    const int low = HexValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    decoded += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return decoded;
}

std::string Base64(std::string_view data) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string encoded;
  encoded.reserve((data.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < data.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, data.size() - i);
    std::uint32_t group = 0;
    for (std::size_t j = 0; j < 3; ++j) {
      group <<= 8;
      if (j < n) group |= static_cast<unsigned char>(data[i + j]);
    }
    for (std::size_t j = 0; j < 4; ++j) {
      encoded += j <= n ? kAlphabet[(group >> (18 - 6 * j)) & 0x3F] : '=';
    }
  }
  return encoded;
}

// "user[:password]", percent-encoded, as a Basic Proxy-Authorization value.
Result<std::string> Authorization(std::string_view user_info) {
  const std::size_t colon = user_info.find(':');
  const std::optional<std::string> user = PercentDecode(user_info.substr(0, colon));
  const std::optional<std::string> password =
      colon == std::string_view::npos ? std::string() : PercentDecode(user_info.substr(colon + 1));
  if (!user || !password) return Error{"bad percent escape in the user information"};
  return "Basic " + Base64(*user + ":" + *password);
}

bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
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
  if (!parts.scheme.empty() && AsciiLower(parts.scheme) != "http") {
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

// ---- CONNECT ----

std::string ConnectRequest(const Proxy& proxy, const std::string& authority) {
  std::string request = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n";
  if (!proxy.authorization.empty()) {
    request += "Proxy-Authorization: " + proxy.authorization + "\r\n";
  }
  return request + "\r\n";
}

// Whether header, whose last byte was just read, now ends with its empty
// line (a lone "\n" ending a line is accepted, as HTTP allows).
bool EndsHeaderBlock(const std::string& header) {
  const std::size_t n = header.size();
  if (n < 2 || header[n - 1] != '\n') return false;
  return header[n - 2] == '\n' || (n >= 3 && header[n - 2] == '\r' && header[n - 3] == '\n');
}

// Reads the answer's header block one byte at a time: the bytes after it
// are the target's (its TLS handshake) and must stay in the stream.
Result<std::string> ReadAnswerHeader(ByteStream& stream, Deadline deadline) {
  std::string header;
  while (!EndsHeaderBlock(header)) {
    if (header.size() == kMaxAnswerHeader) {
      return Error{"the answer's header is over " + std::to_string(kMaxAnswerHeader) + " bytes"};
    }
    // A proxy that trickles its header without a pause is cut off too.
    if (Clock::now() >= deadline) return Error{kReadTimedOut};
    char byte = 0;
    Result<std::size_t> read = stream.ReadSome(&byte, 1, deadline);
    if (!read.ok()) return read.error();
    if (*read == 0) return Error{"the proxy closed the connection before the end of its answer"};
    header += byte;
  }
  return header;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The status line's code and reason ("407 Proxy Authentication Required"),
// which the caller checks for 2xx; an error when the line is no HTTP status.
Result<std::string> StatusText(std::string_view header) {
  std::string_view line = header.substr(0, header.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  const std::size_t space = line.find(' ');
  const std::string_view status = space == std::string_view::npos ? "" : line.substr(space + 1);
  const bool valid = line.starts_with("HTTP/1.") && space != std::string_view::npos &&
                     status.size() >= 3 && IsDigit(status[0]) && IsDigit(status[1]) &&
                     IsDigit(status[2]) && (status.size() == 3 || status[3] == ' ');
  if (!valid) {
    constexpr std::size_t kShown = 100;
    return Error{"bad status line \"" + std::string(line.substr(0, kShown)) + "\""};
  }
  return std::string(status);
}

}  // namespace

ProxySettings::ProxySettings(std::string http_proxy, std::string https_proxy, std::string no_proxy)
    : http_proxy_(std::move(http_proxy)),
      https_proxy_(std::move(https_proxy)),
      no_proxy_(std::move(no_proxy)) {}

ProxySettings ProxySettings::FromEnvironment() {
  return ProxySettings(GetEnvironment("http_proxy", "HTTP_PROXY"),
                       GetEnvironment("https_proxy", "HTTPS_PROXY"),
                       GetEnvironment("no_proxy", "NO_PROXY"));
}

Result<std::optional<Proxy>> ProxySettings::For(const URL& target) const {
  std::string_view setting;
  if (target.scheme == "https") setting = https_proxy_;
  if (target.scheme == "http") setting = http_proxy_;
  setting = TrimSpaces(setting);
  if (setting.empty() || ReachedDirectly(no_proxy_, target)) return std::optional<Proxy>();

  Result<Proxy> proxy = ParseProxy(setting);
  if (!proxy.ok()) {
    return Error{"proxy \"" + Redacted(setting) + "\": " + proxy.error().message};
  }
  return std::optional<Proxy>(std::move(*proxy));
}

Status OpenTunnel(ByteStream& stream, const Proxy& proxy, const URL& target, Deadline deadline) {
  const std::string authority = target.HostAndPort();
  const auto failure = [&](const Error& error) {
    return Error{"proxy CONNECT to " + authority + ": " + error.message};
  };

  if (Status sent = stream.WriteAll(ConnectRequest(proxy, authority), deadline); !sent.ok()) {
    return failure(sent.error());
  }
  const Result<std::string> header = ReadAnswerHeader(stream, deadline);
  if (!header.ok()) return failure(header.error());
  const Result<std::string> status = StatusText(*header);
  if (!status.ok()) return failure(status.error());
  if ((*status)[0] != '2') return failure(Error{*status});
  return {};
}

}  // namespace fathomly::https
