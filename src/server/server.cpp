/*
 * Wires an HTTP exporter together and carries it from construction to graceful stop. NewServer
 * fills the shared registry, SetUp builds the route table, the handler chain and the HTTP server,
 * and Run serves until Stop shuts that server down. A request enters through ServeHTTP, passes the
 * handlers in the order they were added and, unless one of them ends or suspends it, reaches the
 * route table. Exit and WaitForExit only pass a one-time signal between threads, so a caller that
 * waits must call Stop itself to end serving. The HTTP server's callback, some routes and the
 * signal thread hold a pointer to the Server, which must outlive them.
 */
#include "server/server.h"

#include <fmt/format.h>

#include <cstdio>
#include <thread>

#include "http/listen_address.h"
#include "logger/logger.h"
#include "metrics/api_requests_collector.h"
#include "metrics/build_info_collector.h"
#include "metrics/nextdns.h"
#include "metrics/process_collector.h"
#include "prom/handler_errors.h"
#include "prom/handler_requests.h"
#include "prom/metrics_handler.h"
#include "ratelimit/ratelimit.h"
#include "server/basic_auth_middleware.h"
#include "server/favicon.h"
#include "server/healthz.h"
#include "server/landing_page.h"
#include "server/probe.h"
#include "server/ratelimit_middleware.h"
#include "server/scrape_timeout.h"
#include "server/web_config_middleware.h"
#include "utils/signals.h"
#include "webconfig/check_pool.h"
#include "webconfig/web_config_source.h"

namespace fathomly::server {
namespace {

// The longest Stop lets requests in flight finish before it gives up and returns false.
constexpr auto kShutdownDeadline = std::chrono::seconds(1);
// What the landing page says the exporter serves, and where its documentation
// lives (the same address as the systemd unit's Documentation=).
constexpr char kLandingPageDescription[] =
    "Prometheus metrics of one NextDNS profile's analytics: its queries by status, domain, "
    "device, protocol and more, read from the NextDNS API at every scrape.";
constexpr char kDocumentationURL[] = "https://github.com/fathomly/fathomly#readme";
// What the landing page's probe link asks for when no profile ID fits.
constexpr char kProfilePlaceholder[] = "PROFILE_ID";

// The exporter's own counters that its code counts into, made once.
struct OwnCounters {
  std::shared_ptr<prom::HandlerErrors> handler_errors;
  std::shared_ptr<prom::HandlerRequests> handler_requests;
  std::shared_ptr<metrics::APIRequestsCollector> api_requests;
};

// The counters passed in are the same objects the request handlers count into, so the registry
// reports live values without any copying between them.
std::vector<std::shared_ptr<prom::Collector>> NewOwnCollectors(
    std::shared_ptr<ScrapeLimit> scrape_limit, const OwnCounters& counters) {
  // What operators watch on every exporter: which build runs, how the
  // process fares, how often serving failed, how scrapes were answered, how
  // often scrapes were turned away, and how the API's calls ended.
  return {metrics::NewBuildInfoCollector(), std::make_shared<metrics::ProcessCollector>(),
          counters.handler_errors,          counters.handler_requests,
          std::move(scrape_limit),          counters.api_requests};
}

// Where the API is and how it is reached, as the environment set it.
api::APISettings APISettingsOf(const config::OutboundSettings& outbound) {
  return api::APISettings{
      .base_url = outbound.api_base_url,
      .ca_file = outbound.ca_file,
      .ca_dir = outbound.ca_dir,
      .proxies = https::ProxySettings(outbound.http_proxy, outbound.https_proxy, outbound.no_proxy),
  };
}

}  // namespace

// Members are initialised in the order the class declares them, not the order written here. The
// initialisers read config_ because the parameter has been moved from by then, and api_requests_
// must exist before both collector members that take it. A promise hands out its future only once,
// so it is shared here for any number of waiters.
Server::Server(std::string name, std::string version, config::Config config)
    : name_(std::move(name)),
      version_(std::move(version)),
      config_(std::move(config)),
      api_requests_(std::make_shared<metrics::APIRequestsCollector>()),
      nextdns_collectors_(config_.nextdns.api_key, config_.nextdns.window,
                          APISettingsOf(config_.outbound), api_requests_),
      scrape_limit_(std::make_shared<ScrapeLimit>(config_.command_line.max_requests)),
      handler_errors_(std::make_shared<prom::HandlerErrors>()),
      handler_requests_(std::make_shared<prom::HandlerRequests>()),
      own_collectors_(NewOwnCollectors(scrape_limit_, {.handler_errors = handler_errors_,
                                                       .handler_requests = handler_requests_,
                                                       .api_requests = api_requests_})),
      registry_(std::make_shared<prom::Registry>()),
      exit_signal_(exit_promise_.get_future().share()) {}

Result<std::unique_ptr<Server>> NewServer(const std::string& name, const std::string& version,
                                          const config::Config& config) {
  // The Server lives on the heap and cannot be copied, so the pointers to it that its callbacks
  // capture later stay valid when the unique_ptr is handed on.
  auto server = std::make_unique<Server>(name, version, config);
  if (Status registered = server->RegisterCollectors(); !registered) return registered.error();
  return server;
}

// Stops at the first collector the registry refuses; those registered before it stay in the
// registry, and NewServer then discards the whole server.
Status Server::RegisterCollectors() {
  if (Status registered =
          RegisterProfile(*registry_, nextdns_collectors_.For(config_.nextdns.profile_id));
      !registered) {
    return registered;
  }
  for (const auto& collector : own_collectors_) {
    if (Status registered = registry_->Register(collector); !registered) return registered;
  }
  return {};
}

Status Server::RegisterProfile(prom::Registry& registry,
                               std::shared_ptr<metrics::NextDNSMetrics> nextdns) const {
  return registry.Register(std::move(nextdns));
}

// With profile "a1" configured but not open to probing and the list {"b2", "c3"}, the link ends in
// "?target=b2". With no list, or an empty one, and a profile that may not be probed, it ends in
// "?target=PROFILE_ID".
std::string Server::ProbeExample() const {
  const AllowedProfiles& allowed = config_.nextdns.profiles;
  std::string example = kProfilePlaceholder;
  if (MayBeProbed(config_.nextdns.profile_id, allowed)) {
    example = config_.nextdns.profile_id;
  } else if (allowed && !allowed->empty()) {
    example = allowed->front();
  }
  return std::string(kProbePath) + "?target=" + example;
}

Status Server::SetUp() {
  // Failures of every step meet here, so they are logged once and still returned to the caller.
  Status set_up = SetUpServing();
  if (!set_up) logger::Standard().Errorf("SetUp error: {}", set_up.error().message);
  return set_up;
}

Status Server::SetUpServing() {
  if (Status added = AddScrapeRoutes(); !added) return added;

  // The web configuration is read before anything is announced: a file
  // that cannot be used ends start-up before the port opens.
  http::ServerOptions options;
  if (Status web = UseWebConfigWhenAsked(options); !web) return web;

  const std::vector<std::string> addresses = ListenAddresses();
  // The announcement reads options.tls_context to choose the scheme, so it has to come before
  // options is moved into the HTTP server on the next line.
  for (const std::string& address : addresses) AnnounceListening(address, options);
  auto http_server = NewHTTPServer(addresses, std::move(options));
  if (Status added = AddPageRoutes(); !added) return added;
  // Stored only once the page routes are in place: if they fail, http_server_ stays null and Stop
  // has nothing to shut down.
  http_server_ = std::move(http_server);
  for (const std::string& address : addresses) {
    logger::Standard().Infof("Server is running on {}", address);
  }
  return {};
}

std::vector<std::string> Server::ListenAddresses() const {
  const config::CommandLine& flags = config_.command_line;
  // Typed addresses replace the configured address and port; they are not added to them.
  if (flags.listen_addresses_given) return flags.listen_addresses;
  return {http::JoinHostPort(config_.address, config_.port)};
}

void Server::UseRateLimitWhenAsked() {
  const config::CommandLine& flags = config_.command_line;
  if (!flags.use_ratelimit) return;
  // One limiter is made here and shared by all requests, so the limit covers the whole server and
  // not each client or route.
  Use(Ratelimit(
      std::make_shared<ratelimit::RateLimiter>(flags.rate_limit_interval, flags.rate_limit_size)));
}

Status Server::UseWebConfigWhenAsked(http::ServerOptions& options) {
  const std::string& path = config_.command_line.web_config_file;
  if (path.empty()) {
    UseRateLimitWhenAsked();
    return {};
  }
  auto source = webconfig::WebConfigSource::New(path);
  if (!source) return source.error();
  // Shared ownership, because the TLS callback and the handlers below each keep the source alive
  // after this method returns.
  std::shared_ptr<webconfig::WebConfigSource> web = std::move(source.value());
  // Whether the port speaks TLS is settled here, once; the callback asks the source for the
  // context at each call, so the context itself can follow the file.
  if (web->serves_tls()) options.tls_context = [web] { return web->TLSContext(); };
  // The pool runs even while the file has no users: they may be added.
  auto pool = webconfig::CheckPool::New();
  if (!pool) return pool.error();
  // The headers go first in the chain, so that refusals carry them too;
  // rate limiting comes before the password check, which is the costly step.
  Use(WebConfigHeaders(web));
  UseRateLimitWhenAsked();
  Use(WebConfigRateLimit(web));
  // The checker is looked up through the current snapshot instead of being captured, so a change
  // of users takes effect without rebuilding the chain.
  Use(BasicAuth([web] { return web->Current()->checker; },
                std::shared_ptr<webconfig::CheckPool>(std::move(pool.value()))));
  return {};
}

Status Server::AddScrapeRoutes() {
  // Begins with an empty table, so no route of an earlier call is left in it.
  mux_ = http::Mux();
  // Each scrape builds its own exposition handler over the registry; it
  // counts its errors into the counter registered with the collectors. The
  // metrics path and /probe share one bound on scrapes in flight; the
  // metrics path's answers are counted as promhttp counts them, refusals
  // included.
  http::Handler metrics = [registry = registry_](http::ResponseWriter& w, const http::Request& r) {
    prom::HandlerFor(registry, {.registry = registry})(w, r);
  };
  const auto offset = config_.command_line.timeout_offset;
  // The wrappers run from the outside in. CountImmediateAnswers stands outside LimitScrapes and so
  // sees its refusals, while CountScrape is innermost and is reached only by scrapes that were let
  // through. Changing the nesting changes what the counters mean.
  if (Status added = mux_.Handle(
          config_.metrics_path,
          prom::CountImmediateAnswers(
              handler_requests_,
              LimitScrapes(scrape_limit_,
                           AnswerBeforeScraperTimeout(
                               offset, prom::CountScrape(handler_requests_, metrics)))));
      !added) {
    return added;
  }
  // Every probe gets a registry of its own, holding just the collector of its target, so the
  // profiles of concurrent probes never mix and the exporter's own metrics stay out of the answer.
  auto probe_registry =
      [this](const std::string& profile) -> Result<std::shared_ptr<prom::Registry>> {
    auto registry = std::make_shared<prom::Registry>();
    if (Status registered = RegisterProfile(*registry, nextdns_collectors_.ForProbe(profile));
        !registered) {
      return registered.error();
    }
    return registry;
  };
  // Same bound and timeout offset as the metrics path, but without the handler_requests_ wrappers:
  // probes do not appear in those counts.
  if (Status added = mux_.Handle(
          kProbePath,
          LimitScrapes(scrape_limit_,
                       AnswerBeforeScraperTimeout(
                           offset, NewProbeHandler(probe_registry, config_.nextdns.profiles,
                                                   handler_errors_))));
      !added) {
    return added;
  }
  // Not wrapped in LimitScrapes, so the health check is still answered when the scrape bound is
  // reached. It does pass the handler chain, like every route.
  return mux_.Handle("/healthz", [this](http::ResponseWriter& w, const http::Request& r) {
    HealthzHandler(w, r);
  });
}

void Server::AnnounceListening(const std::string& address,
                               const http::ServerOptions& options) const {
  const std::string scheme = options.tls_context ? "https" : "http";
  std::fputs(fmt::format("Listening and serving {} on [{}://{}]\n", name_, scheme, address).c_str(),
             stdout);
  // Output to a pipe or file is usually buffered in full, so without the flush the line could stay
  // unseen long after start-up.
  std::fflush(stdout);
}

std::unique_ptr<http::Server> Server::NewHTTPServer(const std::vector<std::string>& addresses,
                                                    http::ServerOptions options) {
  // The callback looks at handlers_ and mux_ when a request arrives, not now, which is why the
  // page routes can still be added after this server is made.
  return std::make_unique<http::Server>(
      addresses, [this](http::ResponseWriter& w, const http::Request& r) { ServeHTTP(w, r); },
      std::move(options));
}

Status Server::AddPageRoutes() {
  LandingPageConfig page_config;
  page_config.css = "";
  page_config.name = name_;
  page_config.description = kLandingPageDescription;
  page_config.links = {{.address = config_.metrics_path, .text = "Metrics"},
                       {.address = ProbeExample(), .text = "Probe"},
                       {.address = "/healthz", .text = "Health Check"},
                       {.address = kDocumentationURL, .text = "Documentation"}};
  page_config.version = version_;
  auto landing_page = NewLandingPage(page_config);
  if (!landing_page) {
    logger::Standard().Errorf("Failed to create landing page: {}", landing_page.error().message);
    return landing_page.error();
  }
  if (Status added = mux_.Handle("/", landing_page.value()); !added) return added;
  return mux_.Handle("/favicon.ico", NewFavicon());
}

// The order of calls is the order of execution. No lock guards the chain, so it must be complete
// before Run starts serving.
void Server::Use(HandlerFunc handler) { handlers_.push_back(std::move(handler)); }

void Server::ServeHTTP(http::ResponseWriter& w, const http::Request& r) const {
  ServeFrom(0, w, r);
}

// Runs the chain from one position, so a suspended request can resume where it left off. With
// three handlers and a suspension in handler 1, rest calls ServeFrom(2), which runs handler 2 and
// then the route table. Each call makes a fresh Request, so an earlier suspension does not carry
// over.
void Server::ServeFrom(std::size_t first, http::ResponseWriter& w, const http::Request& r) const {
  Request request{.writer = w, .http_request = r, .error = std::nullopt};
  for (std::size_t i = first; i < handlers_.size(); ++i) {
    // Set again before each handler, because the continuation must name the position after that
    // very handler.
    request.rest = [this, i](http::ResponseWriter& writer, const http::Request& http_request) {
      ServeFrom(i + 1, writer, http_request);
    };
    handlers_[i](request);
    // Leaving here keeps the route table from answering a request that was refused or that will be
    // continued through rest.
    if (request.error || request.suspended) return;
  }
  mux_.ServeHTTP(w, r);
}

void Server::HealthzHandler(http::ResponseWriter& w, const http::Request&) const {
  w.header().Set("Content-Type", "application/json");
  w.WriteHeader(200);
  w.Write(HealthzBody(name_));
}

// Needs a successful SetUp first, since http_server_ is used without a null check. A signal only
// leads to Exit and does not end ListenAndServe; that takes a call to Stop from another thread.
Status Server::Run() {
  utils::TakeOverOsSignals();
  std::thread([this] { utils::HandleOsSignals([this] { Exit(); }); }).detach();
  // "sucessfully" and "Runing  " (two spaces) are kept exactly as written:
  // operators' log searches and the system's documented start-up lines
  // expect them.
  logger::Standard().Infof("{} sucessfully setup. SetUp running.", name_);
  logger::Standard().Infof("Runing  {}", name_);
  Status served = http_server_->ListenAndServe();
  if (!served) {
    logger::Standard().Errorf("ListenAndServe Error: {}\n", served.error().message);
  }
  return served;
}

// Returns true at once when SetUp never completed. A failed shutdown gives false just as a missed
// deadline does; only the log tells them apart.
bool Server::Stop() {
  logger::Standard().Info("Stopping Server");
  logger::LogInfo("Shutting down server...");
  if (http_server_ == nullptr) {
    logger::Standard().Info("Server gracefully stopped");
    return true;
  }
  const http::ShutdownResult result = http_server_->Shutdown(kShutdownDeadline);
  switch (result.outcome) {
    case http::ShutdownOutcome::kStopped:
      logger::Standard().Info("Server gracefully stopped");
      return true;
    case http::ShutdownOutcome::kDeadlineExceeded:
      logger::Standard().Warn("Server shutdown timed out");
      return false;
    case http::ShutdownOutcome::kFailed:
      logger::Standard().Errorf("Server Shutdown Error: {}", result.message);
      return false;
  }
  return false;
}

void Server::Exit() {
  // Setting a promise twice throws, and Exit may be called from the signal thread and elsewhere at
  // the same time; call_once covers both.
  std::call_once(exit_once_, [this] { exit_promise_.set_value(); });
}

// Returns immediately when Exit has already run, so a signal that came before the wait is not
// lost.
void Server::WaitForExit() const { exit_signal_.wait(); }

}  // namespace fathomly::server
