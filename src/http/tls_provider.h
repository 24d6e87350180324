#pragma once
// Where a TLS listener gets the context for each connection it accepts: a
// function, so that whoever owns the certificate may replace it while the
// server runs. A connection keeps the context it started with.

#include <boost/asio/ssl/context.hpp>
#include <functional>
#include <memory>

namespace fathomly::http {

using TLSContextProvider = std::function<std::shared_ptr<boost::asio::ssl::context>()>;

}  // namespace fathomly::http
