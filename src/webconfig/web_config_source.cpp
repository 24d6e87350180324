/*
 * Keeps the web configuration in step with its file while the server runs. New reads the file once
 * and fails if it cannot be used; later, Current compares the file's identity with the last one
 * seen and, on a change, has Reload parse it and Rebuild make a new snapshot. mutex_ guards
 * identity_ and current_ and is held through the whole reload. Callers get a shared pointer, so a
 * request keeps its snapshot even after a newer one has replaced it.
 */
#include "webconfig/web_config_source.h"

#include "logger/logger.h"

namespace fathomly::webconfig {
namespace {

std::shared_ptr<ratelimit::RateLimiter> NewLimiter(const RateLimit& limit) {
  if (limit.interval.count() <= 0) return nullptr;
  return std::make_shared<ratelimit::RateLimiter>(limit.interval, limit.burst);
}

std::shared_ptr<BasicAuthChecker> NewChecker(const std::map<std::string, std::string>& users) {
  if (users.empty()) return nullptr;
  auto checker = BasicAuthChecker::New(users);
  return checker ? std::shared_ptr<BasicAuthChecker>(std::move(checker.value())) : nullptr;
}

}  // namespace

Result<std::shared_ptr<WebConfigSource>> WebConfigSource::New(std::string path) {
  // Looked at before reading, so that a change while reading is seen later.
  const TLSContextSource::FileIdentity identity = TLSContextSource::LookAt(path);
  Result<WebConfig> config = LoadWebConfig(path);
  if (!config) return config.error();
  const std::string prefix = "web configuration file \"" + path + "\": ";
  std::shared_ptr<TLSContextSource> tls;
  if (config->tls) {
    auto source = TLSContextSource::New(*config->tls);
    if (!source) return Error{prefix + source.error().message};
    tls = std::move(source.value());
  }
  auto snapshot = std::make_shared<Snapshot>();
  snapshot->checker = NewChecker(config->users);
  // NewChecker returns null both for an empty map and for users it could not take; with users
  // configured, null can only mean the second.
  if (!config->users.empty() && snapshot->checker == nullptr) {
    return Error{prefix + "basic_auth_users cannot be used"};
  }
  snapshot->limiter = NewLimiter(config->rate_limit);
  // Moved last, because the checker and the limiter above are built from config.
  snapshot->config = std::move(*config);
  return std::shared_ptr<WebConfigSource>(
      new WebConfigSource(std::move(path), identity, std::move(snapshot), std::move(tls)));
}

WebConfigSource::WebConfigSource(std::string path, TLSContextSource::FileIdentity identity,
                                 std::shared_ptr<const Snapshot> snapshot,
                                 std::shared_ptr<TLSContextSource> tls)
    : path_(std::move(path)),
      tls_(std::move(tls)),
      identity_(identity),
      current_(std::move(snapshot)) {}

std::shared_ptr<const WebConfigSource::Snapshot> WebConfigSource::Current() {
  const std::lock_guard lock(mutex_);
  TLSContextSource::FileIdentity identity = TLSContextSource::LookAt(path_);
  if (identity == identity_) return current_;
  // Remembered whether or not the file can be used: a broken file is
  // reported once, not at every request until it is fixed.
  identity_ = identity;
  if (Status reloaded = Reload(); !reloaded) {
    logger::Standard().Errorf(
        "web configuration file changed but cannot be used, keeping the previous configuration: "
        "{}",
        reloaded.error().message);
  }
  return current_;
}

Status WebConfigSource::Reload() {
  Result<WebConfig> config = LoadWebConfig(path_);
  if (!config) return config.error();
  // Tested before anything is changed, so a refused file leaves tls_ and current_ untouched. Past
  // this point, config->tls being set also means that tls_ is not null.
  if (config->tls.has_value() != serves_tls()) {
    return Error{"web configuration file \"" + path_ + "\": TLS can be " +
                 (serves_tls() ? "switched off" : "switched on") +
                 " only by a restart; the port keeps serving " +
                 (serves_tls() ? "HTTPS" : "plain HTTP")};
  }
  if (config->tls) tls_->Reconfigure(*config->tls);
  current_ = Rebuild(std::move(*config));
  logger::Standard().Infof("web configuration reloaded from {}", path_);
  return {};
}

// Compares with current_, so it must run before Reload replaces it, and under the lock that
// Current holds.
std::shared_ptr<const WebConfigSource::Snapshot> WebConfigSource::Rebuild(WebConfig config) const {
  auto snapshot = std::make_shared<Snapshot>();
  snapshot->checker =
      config.users == current_->config.users ? current_->checker : NewChecker(config.users);
  snapshot->limiter = config.rate_limit == current_->config.rate_limit
                          ? current_->limiter
                          : NewLimiter(config.rate_limit);
  snapshot->config = std::move(config);
  return snapshot;
}

std::shared_ptr<boost::asio::ssl::context> WebConfigSource::TLSContext() {
  if (tls_ == nullptr) return nullptr;
  // The file first: a changed policy reaches the TLS settings before this
  // handshake.
  Current();
  return tls_->Current();
}

}  // namespace fathomly::webconfig
