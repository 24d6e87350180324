#include "server/server.h"

#include <fmt/format.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "http/listen_address.h"
#include "logger/logger.h"
#include "metrics/build_info_collector.h"
#include "metrics/nextdns.h"
#include "metrics/process_collector.h"
#include "prom/metrics_handler.h"
#include "ratelimit/ratelimit.h"
#include "server/favicon.h"
#include "server/healthz.h"
#include "server/landing_page.h"
#include "server/ratelimit_middleware.h"
#include "utils/duration.h"
#include "utils/signals.h"

namespace fathomly::server {
namespace {

constexpr auto kShutdownDeadline = std::chrono::seconds(1);
constexpr char kPlaceholder[] = "需要在配置文件中设置";
// What the landing page says the exporter serves, and where its documentation
// lives (the same address as the systemd unit's Documentation=).
constexpr char kLandingPageDescription[] =
    "Prometheus metrics of one NextDNS profile's analytics: its queries by status, domain, "
    "device, protocol and more, read from the NextDNS API at every scrape.";
constexpr char kDocumentationUrl[] = "https://github.com/fathomly/fathomly#readme";

std::string Getenv(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? "" : value;
}

// A whole decimal integer: an optional sign and digits, nothing else, within
// the signed 64-bit range.
std::optional<std::int64_t> ParseWholeInteger(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty() || digits.front() == '+' || digits.front() == '-') return std::nullopt;
  std::string normalized = negative ? "-" : "";
  normalized += digits;
  std::int64_t value = 0;
  const auto [end, error] =
      std::from_chars(normalized.data(), normalized.data() + normalized.size(), value);
  if (error != std::errc() || end != normalized.data() + normalized.size()) return std::nullopt;
  return value;
}

}  // namespace

Server::Server(std::string name, std::string version)
    : Name(std::move(name)),
      Version(version.empty() ? "1.0.0" : std::move(version)),
      CommonConfig(config::DefaultConfig()),
      promReg(std::make_shared<prom::Registry>()),
      ExitSignal(exit_promise_.get_future().share()) {}

Result<std::unique_ptr<Server>> NewServer(const std::string& name, const std::string& version) {
  auto server = std::make_unique<Server>(name, version);

  std::string api_key = Getenv("NEXTDNS_API_KEY");
  std::string profile_id = Getenv("NEXTDNS_PROFILE_ID");
  if (api_key.empty()) {
    logger::Standard().Warn("未设置环境变量 NEXTDNS_API_KEY");
    api_key = kPlaceholder;
  }
  if (profile_id.empty()) {
    logger::Standard().Warn("未设置环境变量 NEXTDNS_PROFILE_ID");
    profile_id = kPlaceholder;
  }
  // The collector keeps these two values for the life of the process.
  if (Status registered =
          server->promReg->Register(metrics::NewNextDNSMetrics(profile_id, api_key));
      !registered) {
    return registered.error();
  }
  // What operators watch on every exporter: which build runs, and how the
  // process fares.
  const std::shared_ptr<prom::Collector> own_metrics[] = {
      metrics::NewBuildInfoCollector(), std::make_shared<metrics::ProcessCollector>()};
  for (const auto& collector : own_metrics) {
    if (Status registered = server->promReg->Register(collector); !registered) {
      return registered.error();
    }
  }

  server->CommonConfig.NextDNS.APIKey = api_key;
  server->CommonConfig.NextDNS.ProfileID = profile_id;
  if (const auto port = ParseWholeInteger(Getenv("NEXTDNS_PORT"))) {
    server->CommonConfig.Port = *port;
  }
  return server;
}

void Server::PrintVersion() const { logger::Standard().Infof("{} version: {}\n", Name, Version); }

Status Server::SetUp(int argc, char** argv) {
  parse(argc, argv);
  if (Status loaded = config::Unpack(CommonConfig); !loaded) {
    logger::Standard().Errorf("Loading config file failed: {}", loaded.error().message);
    return loaded;
  }
  (void)setupLog();
  if (Status http = setupHttpServer(); !http) {
    logger::Standard().Errorf("SetUp error: {}", http.error().message);
    return http;
  }
  return {};
}

void Server::parse(int argc, char** argv) { flags_ = config::ParseCommandLine(argc, argv); }

Status Server::setupLog() {
  const logger::Config& section = CommonConfig.Logging;
  logger::Init(logger::NewConfig(section.Level, section.LogPath, section.MaxSize, section.MaxAge));
  return {};
}

Status Server::setupHttpServer() {
  mux_ = http::Mux();
  // Each scrape builds its own exposition handler over the registry; the
  // handler's error counter is registered there at the first scrape.
  http::Handler metrics = [registry = promReg](http::ResponseWriter& w, const http::Request& r) {
    prom::HandlerFor(registry, {.registry = registry})(w, r);
  };
  if (Status added = mux_.Handle(CommonConfig.MetricsPath, http::RunOnOwnThread(metrics)); !added) {
    return added;
  }
  if (Status added = mux_.Handle(
          "/healthz",
          [this](http::ResponseWriter& w, const http::Request& r) { healthzHandler(w, r); });
      !added) {
    return added;
  }

  if (flags_.use_ratelimit) {
    auto limiter = ratelimit::NewRateLimiter(utils::FormatDuration(flags_.rate_limit_interval),
                                             flags_.rate_limit_size);
    if (!limiter) {
      logger::Standard().Errorf("ratelimit middleware init error: {}", limiter.error().message);
    } else {
      Use(Ratelimit(limiter.value()));
    }
  }

  const std::string address = http::JoinHostPort(CommonConfig.Address, CommonConfig.Port);
  std::fputs(fmt::format("Listening and serving {} on [{}://{}]\n", Name, "http", address).c_str(),
             stdout);
  std::fflush(stdout);
  auto http_server = std::make_unique<http::Server>(
      address, [this](http::ResponseWriter& w, const http::Request& r) { ServeHTTP(w, r); });

  LandingPageConfig page_config;
  page_config.CSS = "";
  page_config.Name = Name;
  page_config.Description = kLandingPageDescription;
  page_config.Links = {{.Address = CommonConfig.MetricsPath, .Text = "Metrics"},
                       {.Address = "/healthz", .Text = "Health Check"},
                       {.Address = kDocumentationUrl, .Text = "Documentation"}};
  page_config.Version = Version;
  auto landing_page = NewLandingPage(page_config);
  if (!landing_page) {
    logger::Standard().Errorf("Failed to create landing page: {}", landing_page.error().message);
    return landing_page.error();
  }
  if (Status added = mux_.Handle("/", landing_page.value()); !added) return added;
  if (Status added = mux_.Handle("/favicon.ico", NewFavicon()); !added) return added;

  server = std::move(http_server);
  logger::Standard().Infof("Server is running on {}", address);
  return {};
}

void Server::Use(HandlerFunc handler) { handlers.push_back(std::move(handler)); }

void Server::ServeHTTP(http::ResponseWriter& w, const http::Request& r) const {
  Request request{.W = w, .R = r, .handlers = handlers, .Error = std::nullopt};
  for (const HandlerFunc& handler : handlers) {
    handler(request);
    if (request.Error) return;
  }
  mux_.ServeHTTP(w, r);
}

void Server::healthzHandler(http::ResponseWriter& w, const http::Request&) const {
  w.header().Set("Content-Type", "application/json");
  w.WriteHeader(200);
  w.Write(HealthzBody(getName()));
}

Status Server::Run() {
  utils::TakeOverOsSignals();
  std::thread([this] { utils::HandleOsSignals([this] { Exit(); }); }).detach();
  logger::Standard().Infof("{} sucessfully setup. SetUp running.", Name);
  logger::Standard().Infof("Runing  {}", Name);
  Status served = server->ListenAndServe();
  if (!served) {
    logger::Standard().Errorf("ListenAndServe Error: {}\n", served.error().message);
  }
  return served;
}

bool Server::Stop() {
  logger::Standard().Info("Stopping Server");
  logger::LogInfo("Shutting down server...");
  if (server == nullptr) {
    logger::Standard().Info("Server gracefully stopped");
    return true;
  }
  const http::ShutdownResult result = server->Shutdown(kShutdownDeadline);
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
  std::call_once(callback, [this] { exit_promise_.set_value(); });
}

void Server::WaitForExit() const { ExitSignal.wait(); }

int Server::ListeningPort() const { return server == nullptr ? 0 : server->local_port(); }

}  // namespace fathomly::server
