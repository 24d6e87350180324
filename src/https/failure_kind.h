#pragma once
// What kind of failure ended a call without a whole answer, for counting
// calls by outcome: the error texts of this module say it, and this is the
// one place that reads them.

#include "utils/result.h"

namespace fathomly::https {

enum class FailureKind {
  kTimeout,  // the call's time limit passed: connecting, handshaking or reading
  kTLS,      // the TLS handshake or the certificate check failed
  kConnect,  // no connection (refused, unreachable, name lookup, proxy) or it broke early
  kSize,     // the answer's body was over the size limit
  kOther,    // anything else: a malformed answer, a request that cannot be sent
};

// The kind of a failure that HTTPClient::Do returned, or that an answer's
// body_read holds.
FailureKind KindOfFailure(const Error& error);

}  // namespace fathomly::https
