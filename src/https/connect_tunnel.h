#pragma once
// The tunnel through an HTTP proxy to an https target: one CONNECT request
// and the proxy's answer, on a stream already connected to the proxy.

#include "https/byte_stream.h"
#include "https/deadline.h"
#include "https/proxy.h"
#include "https/url.h"
#include "utils/result.h"

namespace fathomly::https {

// Asks the proxy at the other end of stream for a tunnel to target with
// "CONNECT host:port HTTP/1.1". Any 2xx answer opens the tunnel; then the
// stream carries target's own bytes (a TLS handshake comes next).
Status OpenTunnel(ByteStream& stream, const Proxy& proxy, const URL& target, Deadline deadline);

}  // namespace fathomly::https
