#pragma once
// The mock's listeners: plain HTTP and HTTPS on 127.0.0.1, one thread per
// connection, keep-alive honoured so that a client can reuse a connection.

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include "mock_state.h"

namespace fathomly::mock {

// A listening socket on 127.0.0.1:port (0: a port the system picks).
boost::asio::ip::tcp::acceptor Listen(boost::asio::io_context& context, unsigned short port);

// Accept connections until the process ends, each served on a thread of its own.
void AcceptPlain(boost::asio::ip::tcp::acceptor& acceptor, MockState& state);
void AcceptTls(boost::asio::ip::tcp::acceptor& acceptor, boost::asio::ssl::context& tls,
               MockState& state);

}  // namespace fathomly::mock
