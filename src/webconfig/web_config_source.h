#pragma once
// The web configuration file as it is now: read at start-up, and read again
// whenever it changes while the exporter runs, as Go's exporters read it on
// every connection and request. Each request and each new connection looks
// at the file (one stat); only a file whose size, times or inode changed is
// parsed again. A revoked user, a changed password, new headers or a new
// rate limit take effect on the next request; TLS settings on the next
// handshake. A changed file that cannot be used leaves the last good
// configuration in place and is logged once.

#include <boost/asio/ssl/context.hpp>
#include <memory>
#include <mutex>
#include <string>

#include "ratelimit/ratelimit.h"
#include "utils/result.h"
#include "webconfig/basic_auth.h"
#include "webconfig/tls_context_source.h"
#include "webconfig/web_config.h"

namespace fathomly::webconfig {

class WebConfigSource {
 public:
  // One good reading of the file and what serves it.
  struct Snapshot {
    WebConfig config;
    // Null without users. Kept from one reading to the next while the users
    // and their hashes stay the same, so that what it remembers stays; a
    // changed hash or a removed user gets a checker that remembers nothing.
    std::shared_ptr<BasicAuthChecker> checker;
    // Null without a limit. Kept while rate_limit stays the same, so that
    // rereading the file never hands out a fresh burst.
    std::shared_ptr<ratelimit::RateLimiter> limiter;
  };

  // Reads the file and builds the TLS context now; fails as LoadWebConfig
  // and NewTLSContext do.
  static Result<std::shared_ptr<WebConfigSource>> New(std::string path);

  // The configuration for a request being served now. From any thread.
  std::shared_ptr<const Snapshot> Current();

  // The TLS context for a connection being accepted now (null: refuse it),
  // when the file asked for TLS at start-up. From any thread.
  std::shared_ptr<boost::asio::ssl::context> TLSContext();

  // Whether the port serves TLS: fixed at start-up.
  bool serves_tls() const { return tls_ != nullptr; }

 private:
  WebConfigSource(std::string path, TLSContextSource::FileIdentity identity,
                  std::shared_ptr<const Snapshot> snapshot, std::shared_ptr<TLSContextSource> tls);
  // The snapshot of config, reusing what still fits from the current one.
  std::shared_ptr<const Snapshot> Rebuild(WebConfig config) const;
  Status Reload();

  const std::string path_;
  const std::shared_ptr<TLSContextSource> tls_;  // null: plain HTTP
  std::mutex mutex_;
  TLSContextSource::FileIdentity identity_;  // as last seen, used or not
  std::shared_ptr<const Snapshot> current_;
};

}  // namespace fathomly::webconfig
