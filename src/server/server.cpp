#include "server/server.h"

#include <fmt/format.h>

#include <cstdio>
#include <thread>

#include "http/listen_address.h"
#include "logger/logger.h"
#include "metrics/build_info_collector.h"
#include "metrics/nextdns.h"
#include "metrics/process_collector.h"
#include "prom/handler_errors.h"
#include "prom/metrics_handler.h"
#include "ratelimit/ratelimit.h"
#include "server/basic_auth_middleware.h"
#include "server/favicon.h"
#include "server/healthz.h"
#include "server/landing_page.h"
#include "server/probe.h"
#include "server/ratelimit_middleware.h"
#include "server/web_config_middleware.h"
#include "utils/signals.h"
#include "webconfig/check_pool.h"
#include "webconfig/web_config_source.h"

namespace fathomly::server {
namespace {

constexpr auto kShutdownDeadline = std::chrono::seconds(1);
// What the landing page says the exporter serves, and where its documentation
// lives (the same address as the systemd unit's Documentation=).
constexpr char kLandingPageDescription[] =
    "Prometheus metrics of one NextDNS profile's analytics: its queries by status, domain, "
    "device, protocol and more, read from the NextDNS API at every scrape.";
constexpr char kDocumentationUrl[] = "https://github.com/fathomly/fathomly#readme";
// What the landing page's probe link asks for when no profile ID fits.
constexpr char kProfilePlaceholder[] = "PROFILE_ID";

std::vector<std::shared_ptr<prom::Collector>> NewOwnCollectors(
    std::shared_ptr<ScrapeLimit> scrape_limit) {
  // What operators watch on every exporter: which build runs, how the
  // process fares, how often serving failed, and how often scrapes were
  // turned away.
  return {metrics::NewBuildInfoCollector(), std::make_shared<metrics::ProcessCollector>(),
          std::make_shared<prom::HandlerErrors>(), std::move(scrape_limit)};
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

Server::Server(std::string name, std::string version, config::Config config)
    : name_(std::move(name)),
      version_(std::move(version)),
      config_(std::move(config)),
      nextdns_collectors_(config_.nextdns.api_key, config_.nextdns.window,
                          APISettingsOf(config_.outbound)),
      scrape_limit_(std::make_shared<ScrapeLimit>(config_.command_line.max_requests)),
      own_collectors_(NewOwnCollectors(scrape_limit_)),
      registry_(std::make_shared<prom::Registry>()),
      exit_signal_(exit_promise_.get_future().share()) {}

Result<std::unique_ptr<Server>> NewServer(const std::string& name, const std::string& version,
                                          const config::Config& config) {
  auto server = std::make_unique<Server>(name, version, config);
  if (Status registered = server->RegisterCollectors(); !registered) return registered.error();
  return server;
}

Status Server::RegisterCollectors() {
  return RegisterProfile(*registry_, config_.nextdns.profile_id);
}

Status Server::RegisterProfile(prom::Registry& registry, const std::string& profile) const {
  if (Status registered = registry.Register(nextdns_collectors_.For(profile)); !registered) {
    return registered;
  }
  for (const auto& collector : own_collectors_) {
    if (Status registered = registry.Register(collector); !registered) return registered;
  }
  return {};
}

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

  const std::string address = http::JoinHostPort(config_.address, config_.port);
  AnnounceListening(address, options);
  auto http_server = NewHTTPServer(address, std::move(options));
  if (Status added = AddPageRoutes(); !added) return added;
  http_server_ = std::move(http_server);
  logger::Standard().Infof("Server is running on {}", address);
  return {};
}

void Server::UseRateLimitWhenAsked() {
  const config::CommandLine& flags = config_.command_line;
  if (!flags.use_ratelimit) return;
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
  std::shared_ptr<webconfig::WebConfigSource> web = std::move(source.value());
  if (web->serves_tls()) options.tls_context = [web] { return web->TlsContext(); };
  // The pool runs even while the file has no users: they may be added.
  auto pool = webconfig::CheckPool::New();
  if (!pool) return pool.error();
  // The headers go first in the chain, so that refusals carry them too;
  // rate limiting comes before the password check, which is the costly step.
  Use(WebConfigHeaders(web));
  UseRateLimitWhenAsked();
  Use(WebConfigRateLimit(web));
  Use(BasicAuth([web] { return web->Current()->checker; },
                std::shared_ptr<webconfig::CheckPool>(std::move(pool.value()))));
  return {};
}

Status Server::AddScrapeRoutes() {
  mux_ = http::Mux();
  // Each scrape builds its own exposition handler over the registry; it
  // counts its errors into the counter registered with the collectors. The
  // metrics path and /probe share one bound on scrapes in flight.
  http::Handler metrics = [registry = registry_](http::ResponseWriter& w, const http::Request& r) {
    prom::HandlerFor(registry, {.registry = registry})(w, r);
  };
  if (Status added = mux_.Handle(config_.metrics_path, LimitScrapes(scrape_limit_, metrics));
      !added) {
    return added;
  }
  auto probe_registry =
      [this](const std::string& profile) -> Result<std::shared_ptr<prom::Registry>> {
    auto registry = std::make_shared<prom::Registry>();
    if (Status registered = RegisterProfile(*registry, profile); !registered) {
      return registered.error();
    }
    return registry;
  };
  if (Status added = mux_.Handle(
          kProbePath,
          LimitScrapes(scrape_limit_, NewProbeHandler(probe_registry, config_.nextdns.profiles)));
      !added) {
    return added;
  }
  return mux_.Handle("/healthz", [this](http::ResponseWriter& w, const http::Request& r) {
    HealthzHandler(w, r);
  });
}

void Server::AnnounceListening(const std::string& address,
                               const http::ServerOptions& options) const {
  const std::string scheme = options.tls_context ? "https" : "http";
  std::fputs(fmt::format("Listening and serving {} on [{}://{}]\n", name_, scheme, address).c_str(),
             stdout);
  std::fflush(stdout);
}

std::unique_ptr<http::Server> Server::NewHTTPServer(const std::string& address,
                                                    http::ServerOptions options) {
  return std::make_unique<http::Server>(
      address, [this](http::ResponseWriter& w, const http::Request& r) { ServeHTTP(w, r); },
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
                       {.address = kDocumentationUrl, .text = "Documentation"}};
  page_config.version = version_;
  auto landing_page = NewLandingPage(page_config);
  if (!landing_page) {
    logger::Standard().Errorf("Failed to create landing page: {}", landing_page.error().message);
    return landing_page.error();
  }
  if (Status added = mux_.Handle("/", landing_page.value()); !added) return added;
  return mux_.Handle("/favicon.ico", NewFavicon());
}

void Server::Use(HandlerFunc handler) { handlers_.push_back(std::move(handler)); }

void Server::ServeHTTP(http::ResponseWriter& w, const http::Request& r) const {
  ServeFrom(0, w, r);
}

void Server::ServeFrom(std::size_t first, http::ResponseWriter& w, const http::Request& r) const {
  Request request{.writer = w, .http_request = r, .error = std::nullopt};
  for (std::size_t i = first; i < handlers_.size(); ++i) {
    request.rest = [this, i](http::ResponseWriter& writer, const http::Request& http_request) {
      ServeFrom(i + 1, writer, http_request);
    };
    handlers_[i](request);
    if (request.error || request.suspended) return;
  }
  mux_.ServeHTTP(w, r);
}

void Server::HealthzHandler(http::ResponseWriter& w, const http::Request&) const {
  w.header().Set("Content-Type", "application/json");
  w.WriteHeader(200);
  w.Write(HealthzBody(name_));
}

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
  std::call_once(exit_once_, [this] { exit_promise_.set_value(); });
}

void Server::WaitForExit() const { exit_signal_.wait(); }

}  // namespace fathomly::server
