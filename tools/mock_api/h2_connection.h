#pragma once
// One HTTPS connection whose client chose HTTP/2 (ALPN "h2"), served with
// libnghttp2's server session. Every stream is answered on its own: a
// delayed or misbehaving report holds up only its own stream, never the
// others of the connection.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>

#include "mock_state.h"

namespace fathomly::mock {

using TLSStream = boost::asio::ssl::stream<boost::asio::ip::tcp::socket>;

// Serves the connection until the client goes. The stream's handshake is
// done and its executor is io, which this runs on the calling thread.
void ServeH2(boost::asio::io_context& io, TLSStream& stream, MockState& state);

}  // namespace fathomly::mock
