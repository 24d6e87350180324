#pragma once
// The exporter server: built from the loaded configuration, it registers the
// NextDNS collector with the build information and process collectors, sets
// up its routes, dispatches requests through the handler chain to the route
// table, and stops gracefully.

#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "config/config.h"
#include "http/handler.h"
#include "http/mux.h"
#include "http/server.h"
#include "metrics/api_requests_collector.h"
#include "metrics/nextdns_collectors.h"
#include "prom/collector.h"
#include "prom/handler_errors.h"
#include "prom/handler_requests.h"
#include "prom/registry.h"
#include "server/request.h"
#include "server/scrape_limit.h"
#include "utils/result.h"

namespace fathomly::server {

class Server {
 public:
  Server(std::string name, std::string version, config::Config config);
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Sets up the routes (metrics path, /probe, health check, landing page,
  // favicon), the rate-limit middleware and the web configuration (TLS,
  // response headers, basic authentication) when the flags ask for them, and announces
  // the address it will listen on.
  Status SetUp();
  // Starts the signal task, then serves HTTP until Stop shuts the server
  // down (ok) or listening fails (the error).
  Status Run();
  // Graceful shutdown with a one-second deadline. Returns false when
  // requests were still in flight at the deadline.
  bool Stop();
  // Closes the exit signal; only the first call does anything.
  void Exit();
  // Blocks until the exit signal is closed.
  void WaitForExit() const;

  void Use(HandlerFunc handler);
  // The dispatcher: the handler chain, then the route table.
  void ServeHTTP(http::ResponseWriter& w, const http::Request& r) const;

 private:
  friend Result<std::unique_ptr<Server>> NewServer(const std::string&, const std::string&,
                                                   const config::Config&);
  // Registers the NextDNS collector of the configured profile and the
  // exporter's own collectors: what the metrics path gathers.
  Status RegisterCollectors();
  // Registers a NextDNS collector: with the own collectors, what the metrics
  // path gathers for the configured profile; alone, what a probe of its
  // target does.
  Status RegisterProfile(prom::Registry& registry,
                         std::shared_ptr<metrics::NextDNSMetrics> nextdns) const;
  // The address of the landing page's probe link: for the configured
  // profile when it may be probed, else for the first listed one, else for
  // a placeholder (which the probe refuses with its reason).
  std::string ProbeExample() const;
  void UseRateLimitWhenAsked();
  // The web configuration file the flag names, followed while the server
  // runs: TLS on the port (options) when it asks for it, and its response
  // headers, rate limit and basic authentication in the handler chain, with
  // the flags' rate limit before its own. Without the flag, only the flags'.
  Status UseWebConfigWhenAsked(http::ServerOptions& options);
  // The steps of SetUp, in their order: the scrape routes, the web
  // configuration, TLS, the middleware, the listening line, the HTTP server,
  // the page routes.
  Status SetUpServing();
  // The metrics path, /probe and the health check.
  Status AddScrapeRoutes();
  // Where to listen: every --web.listen-address when typed, else the
  // configuration's address and port.
  std::vector<std::string> ListenAddresses() const;
  // Prints "Listening and serving <name> on [<scheme>://<address>]".
  void AnnounceListening(const std::string& address, const http::ServerOptions& options) const;
  // The HTTP server that dispatches to this one; it listens on every address
  // once Run starts it.
  std::unique_ptr<http::Server> NewHTTPServer(const std::vector<std::string>& addresses,
                                              http::ServerOptions options);
  // The landing page and the favicon.
  Status AddPageRoutes();
  // The handler chain from the handler at first on, then the route table;
  // what a suspended request continues with.
  void ServeFrom(std::size_t first, http::ResponseWriter& w, const http::Request& r) const;
  void HealthzHandler(http::ResponseWriter& w, const http::Request& r) const;

  const std::string name_;
  const std::string version_;
  const config::Config config_;
  // Counts every API call of the metrics path and of the probes; before the
  // collectors, which are made with it.
  const std::shared_ptr<metrics::APIRequestsCollector> api_requests_;
  const metrics::NextDNSCollectors nextdns_collectors_;
  // The one bound on scrapes in flight, for the metrics path and every probe.
  const std::shared_ptr<ScrapeLimit> scrape_limit_;
  // The metrics handler's error counter, served on the metrics path; probes
  // count into it too.
  const std::shared_ptr<prom::HandlerErrors> handler_errors_;
  // How the metrics path's scrapes were answered, and how many run now.
  const std::shared_ptr<prom::HandlerRequests> handler_requests_;
  // Build information, process figures, the metrics handler's error counter
  // and the count of refused scrapes: served on the metrics path only.
  const std::vector<std::shared_ptr<prom::Collector>> own_collectors_;
  const std::shared_ptr<prom::Registry> registry_;
  std::vector<HandlerFunc> handlers_;
  http::Mux mux_;
  std::unique_ptr<http::Server> http_server_;

  std::once_flag exit_once_;
  std::promise<void> exit_promise_;
  std::shared_future<void> exit_signal_;
};

// Builds the server of the name's program at that version from the loaded
// configuration: creates the NextDNS collector with the record's profile,
// key and window and registers it, with the build information and process
// collectors, the metrics handler's error counter and the count of scrapes
// refused past --web.max-requests. Fails only when registration fails.
Result<std::unique_ptr<Server>> NewServer(const std::string& name, const std::string& version,
                                          const config::Config& config);

}  // namespace fathomly::server
