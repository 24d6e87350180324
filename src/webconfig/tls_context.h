#pragma once
// The TLS server context of the exporter's port, built from the web
// configuration: certificate and key, client-certificate policy, protocol
// versions, cipher suites and curves.

#include <boost/asio/ssl/context.hpp>
#include <memory>

#include "utils/result.h"
#include "webconfig/web_config.h"

namespace fathomly::webconfig {

// Reads the certificate chain, the key and the client CA file now. The error
// names the file that could not be used and why.
Result<std::shared_ptr<boost::asio::ssl::context>> NewTLSContext(const TLSServerConfig& config);

}  // namespace fathomly::webconfig
