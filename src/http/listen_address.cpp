/*
 * Turns an address text into a listening socket in steps that each may end in an error:
 * SplitHostPort cuts the text, LookUpPort makes the port a number, ResolveHost finds the IP
 * address, and BindAndListen opens the socket. OpenListener runs them in that order and skips the
 * host lookup when the host is empty. JoinHostPort goes the other way and builds a text that
 * SplitHostPort can take apart.
 */
#include "http/listen_address.h"

#include <netdb.h>

#include <algorithm>
#include <array>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/socket_base.hpp>
#include <optional>

#include "utils/ascii.h"

namespace fathomly::http {
namespace {

using boost::asio::ip::tcp;

fathomly::Error AddressError(std::string_view address, std::string_view why) {
  return fathomly::Error{"address " + std::string(address) + ": " + std::string(why)};
}

// The system's message in the lower case that error chains read best in.
std::string Describe(const boost::system::error_code& ec) {
  std::string message = ec.message();
  if (!message.empty()) {
    message[0] = utils::ToLowerAscii(message[0]);
  }
  return message;
}

Result<unsigned short> LookUpPort(const std::string& port) {
  // Port 0 makes the system pick a free port at bind time.
  if (port.empty()) return static_cast<unsigned short>(0);
  const bool numeric = std::all_of(port.begin(), port.end(), utils::IsDigit);
  if (numeric) {
    // The length test comes first so that std::stoul never sees a number too long for it, which
    // would throw. It counts leading zeros too: "00080" is port 80, "000080" is refused.
    if (port.size() > 5 || std::stoul(port) > 65535) return AddressError(port, "invalid port");
    return static_cast<unsigned short>(std::stoul(port));
  }
  servent entry{};
  servent* found = nullptr;
  // The entry's strings are stored in this buffer, so they last only as long as this call; the
  // port number is all that is copied out.
  std::array<char, 1024> scratch{};
  if (getservbyname_r(port.c_str(), "tcp", &entry, scratch.data(), scratch.size(), &found) != 0 ||
      found == nullptr) {
    return fathomly::Error{"lookup tcp/" + port + ": unknown port"};
  }
  // s_port is in network byte order.
  return static_cast<unsigned short>(ntohs(static_cast<std::uint16_t>(found->s_port)));
}

// The address to bind for a named or literal host; IPv4 is preferred when a
// name has both.
Result<boost::asio::ip::address> ResolveHost(const std::string& host,
                                             const boost::asio::any_io_executor& executor) {
  boost::system::error_code ec;
  // A literal address is used as it stands, of either family, without asking the resolver.
  const boost::asio::ip::address literal = boost::asio::ip::make_address(host, ec);
  if (!ec) return literal;

  tcp::resolver resolver(executor);
  const tcp::resolver::results_type results = resolver.resolve(host, "", ec);
  if (ec || results.empty()) {
    // A lookup that succeeds with no entries is reported like an unknown host.
    const bool unknown = !ec || ec == boost::asio::error::host_not_found ||
                         ec == boost::asio::error::host_not_found_try_again;
    return fathomly::Error{"lookup " + host + ": " +
                           (unknown ? std::string("no such host") : Describe(ec))};
  }
  for (const auto& entry : results) {
    if (entry.endpoint().address().is_v4()) return entry.endpoint().address();
  }
  return results.begin()->endpoint().address();
}

// Without an address the host part stays empty, giving ":9876"; an IPv6 address gets brackets,
// giving "[::1]:9876".
std::string EndpointText(const std::optional<boost::asio::ip::address>& address,
                         unsigned short port) {
  std::string host;
  if (address) host = address->is_v6() ? "[" + address->to_string() + "]" : address->to_string();
  return host + ":" + std::to_string(port);
}

// Binds and listens on one endpoint; `wildcard` accepts IPv4 on an IPv6 socket.
Result<tcp::acceptor> BindAndListen(const tcp::endpoint& endpoint, bool wildcard,
                                    const std::string& shown_address,
                                    const boost::asio::any_io_executor& executor) {
  tcp::acceptor acceptor(executor);
  boost::system::error_code ec;
  // Reads `ec` by reference when called, so it must run before another call overwrites the error.
  const auto fail = [&](std::string_view call) {
    return fathomly::Error{"listen tcp " + shown_address + ": " + std::string(call) + ": " +
                           Describe(ec)};
  };
  acceptor.open(endpoint.protocol(), ec);
  if (ec) return fail("socket");
  // Has to be set before the bind; it lets a restarted server take its port again while old
  // connections linger in TIME_WAIT.
  acceptor.set_option(boost::asio::socket_base::reuse_address(true), ec);
  if (ec) return fail("setsockopt");
  // The system's default may limit an IPv6 socket to IPv6, so this is set explicitly, and before
  // the bind. An IPv4 socket has no such option, hence the protocol test.
  if (wildcard && endpoint.protocol() == tcp::v6()) {
    acceptor.set_option(boost::asio::ip::v6_only(false), ec);
    if (ec) return fail("setsockopt");
  }
  acceptor.bind(endpoint, ec);
  if (ec) return fail("bind");
  acceptor.listen(boost::asio::socket_base::max_listen_connections, ec);
  if (ec) return fail("listen");
  return acceptor;
}

}  // namespace

std::string JoinHostPort(std::string_view host, std::int64_t port) {
  // Brackets are taken off first and put back only around a host with a colon, so "::1" and
  // "[::1]" both give "[::1]:9876", never doubled brackets.
  const bool bracketed = host.size() >= 2 && host.front() == '[' && host.back() == ']';
  if (bracketed) host = host.substr(1, host.size() - 2);
  // Only an IPv6 literal holds a colon; a host that still holds a bracket
  // is left for SplitHostPort to refuse.
  const bool ipv6 = host.find(':') != std::string_view::npos;
  const std::string shown = ipv6 ? "[" + std::string(host) + "]" : std::string(host);
  return shown + ":" + std::to_string(port);
}

Result<HostPort> SplitHostPort(std::string_view address) {
  const std::size_t last_colon = address.rfind(':');
  if (last_colon == std::string_view::npos) return AddressError(address, "missing port in address");

  std::string_view host;
  std::size_t no_open_from = 0;
  std::size_t no_close_from = 0;
  // An empty address has no colon and has already returned, so front() has a character to read.
  if (address.front() == '[') {
    const std::size_t close = address.find(']');
    if (close == std::string_view::npos) return AddressError(address, "missing ']' in address");
    if (close + 1 == address.size()) return AddressError(address, "missing port in address");
    // The bracket must be followed directly by the last colon. "[::1]:80" has them at 4 and 5 and
    // passes; "[::1]:80:90" has its last colon at 8 and a colon at 5, so it has too many;
    // "[::1]x:80" has an x at 5 and counts as lacking a port.
    if (close + 1 != last_colon) {
      return AddressError(address, address[close + 1] == ':' ? "too many colons in address"
                                                             : "missing port in address");
    }
    host = address.substr(1, close - 1);
    // The searches for stray brackets start past the legitimate pair, at 1 and 5 for "[::1]:80".
    // Without brackets both start at 0, so any bracket is refused, in the port as well.
    no_open_from = 1;
    no_close_from = close + 1;
  } else {
    host = address.substr(0, last_colon);
    if (host.find(':') != std::string_view::npos) {
      return AddressError(address, "too many colons in address");
    }
  }
  if (address.find('[', no_open_from) != std::string_view::npos) {
    return AddressError(address, "unexpected '[' in address");
  }
  if (address.find(']', no_close_from) != std::string_view::npos) {
    return AddressError(address, "unexpected ']' in address");
  }
  return HostPort{.host = std::string(host), .port = std::string(address.substr(last_colon + 1))};
}

Result<tcp::acceptor> OpenListener(std::string_view address,
                                   const boost::asio::any_io_executor& executor) {
  // For failures before the endpoint is known; BindAndListen puts the address into its own
  // messages.
  const auto failed = [](const fathomly::Error& error) {
    return fathomly::Error{"listen tcp: " + error.message};
  };

  Result<HostPort> parts = SplitHostPort(address);
  if (!parts) return failed(parts.error());
  Result<unsigned short> port = LookUpPort(parts->port);
  if (!port) return failed(port.error());

  if (parts->host.empty()) {
    // Every interface: one IPv6 socket that takes IPv4 too, or IPv4 alone
    // where the system has no IPv6.
    const std::string shown = EndpointText(std::nullopt, *port);
    // Opened only to see whether the system grants an IPv6 socket. It is never bound, so it does
    // not hold the port against the real acceptor.
    tcp::acceptor probe(executor);
    boost::system::error_code no_ipv6;
    probe.open(tcp::v6(), no_ipv6);
    const tcp protocol = no_ipv6 ? tcp::v4() : tcp::v6();
    return BindAndListen(tcp::endpoint(protocol, *port), true, shown, executor);
  }

  Result<boost::asio::ip::address> host = ResolveHost(parts->host, executor);
  if (!host) return failed(host.error());
  // An explicit host is not a wildcard, so even "[::]:9876" leaves the system's IPv6-only setting
  // as it is.
  return BindAndListen(tcp::endpoint(*host, *port), false, EndpointText(*host, *port), executor);
}

}  // namespace fathomly::http
