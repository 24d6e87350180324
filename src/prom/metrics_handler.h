#pragma once
// The HTTP handler of the metrics path. For each request it gathers the
// registry, encodes the families in the format the scraper's Accept header
// negotiates, gzips them when Accept-Encoding asks for it, and answers.
//
// The whole body is built in memory before anything is sent, so a gathering
// or encoding failure always becomes a clean answer: status 500,
// "text/plain; charset=utf-8", body
//   "An error has occurred while serving metrics:\n\n<error>\n"
// and the matching series of promhttp_metric_handler_errors_total counts it.
//
// The error counter lives in the registry given in the options: the first
// handler built over a registry registers it, later ones find it there and
// count into the same one, so a handler may be built per request.
//
//   auto handler = prom::HandlerFor(registry, {.registry = registry});
//
// Scrapes block while collectors run (seconds for remote sources); the server
// should run this handler off its I/O threads (http::RunOnOwnThread).

#include <memory>

#include "http/handler.h"
#include "prom/gatherer.h"
#include "prom/registry.h"

namespace fathomly::prom {

struct HandlerOpts {
  // Where the handler's error counter is registered; none: it is not exposed.
  std::shared_ptr<Registry> registry;
  // Offer the OpenMetrics text format in content negotiation.
  bool enable_open_metrics = true;
};

http::Handler HandlerFor(std::shared_ptr<const Gatherer> gatherer, HandlerOpts opts);

}  // namespace fathomly::prom
