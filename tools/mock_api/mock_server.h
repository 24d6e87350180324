#pragma once
// The mock's listeners: plain HTTP and HTTPS on 127.0.0.1, one thread per
// connection, keep-alive honoured so that a client can reuse a connection.
// The HTTPS port speaks HTTP/2 to a client that asks for it (ALPN "h2"),
// HTTP/1.1 to any other.

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include "mock_state.h"

namespace fathomly::mock {

// Makes the HTTPS port offer "h2" before "http/1.1" in the handshake, or
// "http/1.1" alone.
void OfferProtocols(boost::asio::ssl::context& tls, bool h2);

// A listening socket on 127.0.0.1:port (0: a port the system picks).
boost::asio::ip::tcp::acceptor Listen(boost::asio::io_context& context, unsigned short port);

// Accept connections until the process ends, each served on a thread of its own.
void AcceptPlain(boost::asio::ip::tcp::acceptor& acceptor, MockState& state);
void AcceptTLS(boost::asio::ip::tcp::acceptor& acceptor, boost::asio::ssl::context& tls,
               MockState& state);

}  // namespace fathomly::mock
