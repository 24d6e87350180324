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
// count into the same one, so a handler may be built per request. A handler
// whose registry must not serve the counter (a probe's) counts into one
// registered elsewhere instead:
//
//   auto handler = prom::HandlerFor(registry, {.registry = registry});
//   prom::HandlerOpts probe_opts;
//   probe_opts.error_counter = errors;
//   auto probe = prom::HandlerFor(probe_registry, probe_opts);
//
// Scrapes block while collectors run (seconds for remote sources); the server
// should run this handler off its I/O threads (http::RunOnOwnThread).

#include <memory>

#include "http/handler.h"
#include "prom/gatherer.h"
#include "prom/handler_errors.h"
#include "prom/registry.h"

namespace fathomly::prom {

struct HandlerOpts {
  // Where the handler's error counter is registered; none: it is not exposed
  // through this handler's registry.
  std::shared_ptr<Registry> registry;
  // Offer the OpenMetrics text format in content negotiation.
  bool enable_open_metrics = true;
  // Without a registry: the counter to count into, served by another
  // registry; none: a counter of this handler's own, never served.
  std::shared_ptr<HandlerErrors> error_counter = nullptr;
};

http::Handler HandlerFor(std::shared_ptr<const Gatherer> gatherer, HandlerOpts opts);

}  // namespace fathomly::prom
