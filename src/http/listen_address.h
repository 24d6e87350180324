#pragma once
// Opens the listening socket for an address text such as "0.0.0.0:9876",
// ":9876" (every interface), "localhost:0" or "[::1]:9876". Failures read
// like "listen tcp 0.0.0.0:9876: bind: address already in use".

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <string>
#include <string_view>

#include "utils/result.h"

namespace fathomly::http {

struct HostPort {
  std::string host;  // without brackets; "" for every interface
  std::string port;
};

// "host:port" for a configured host and port. An IPv6 literal may be given
// with or without its brackets ("::1" or "[::1]"); it is written in them.
std::string JoinHostPort(std::string_view host, std::int64_t port);

// Splits "host:port"; an IPv6 host must be written in brackets.
Result<HostPort> SplitHostPort(std::string_view address);

// A blocking call: resolves the host, binds and listens.
Result<boost::asio::ip::tcp::acceptor> OpenListener(std::string_view address,
                                                    const boost::asio::any_io_executor& executor);

}  // namespace fathomly::http
