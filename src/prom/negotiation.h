#pragma once
// Content negotiation of the metrics handler, as Prometheus client libraries
// do it, so that every scraper gets the format and compression it expects.

#include <string>
#include <string_view>
#include <vector>

#include "prom/format.h"

namespace fathomly::prom {

// The format for an Accept header value (the first Accept field only). Its
// media ranges are tried from the highest quality down (on equal quality,
// specific types before wildcards, otherwise in the order given); the first
// that names a format wins:
//   application/vnd.google.protobuf with proto=io.prometheus.client.MetricFamily
//     and encoding=delimited, text or compact-text;
//   text/plain with version=0.0.4 or no version;
//   with `open_metrics`: application/openmetrics-text with version=1.0.0,
//     0.0.1 or none (the last two answered as 0.0.1).
// Wildcards and anything else fall through; the default is text 0.0.4.
Format NegotiateFormat(std::string_view accept, bool open_metrics);

// Whether to gzip the answer, given every Accept-Encoding field value:
// gzip must be named with a quality above zero and above that of every entry
// meaning no compression (identity, or *). Names compare exactly as written.
bool NegotiateGzip(const std::vector<std::string>& accept_encoding);

}  // namespace fathomly::prom
