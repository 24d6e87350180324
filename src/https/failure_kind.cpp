#include "https/failure_kind.h"

#include <string_view>

namespace fathomly::https {
namespace {

bool Holds(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

}  // namespace

FailureKind KindOfFailure(const Error& error) {
  const std::string_view text = error.message;
  // A handshake or a connect can time out too: the time limit comes first.
  if (Holds(text, "timed out")) return FailureKind::kTimeout;
  if (Holds(text, "tls: ")) return FailureKind::kTLS;
  if (Holds(text, "response body exceeds")) return FailureKind::kSize;
  for (const std::string_view connection :
       {"dial tcp ", "lookup ", "proxyconnect ", "proxy CONNECT ", "connection closed",
        "unexpected EOF", "read: ", "write: ",
        // HTTP/2: the server reset the call's stream or ended the connection.
        "stream reset by the server", "stream ended before", "connection ended (GOAWAY)"}) {
    if (Holds(text, connection)) return FailureKind::kConnect;
  }
  return FailureKind::kOther;
}

}  // namespace fathomly::https
