#pragma once
// The TLS context for each new connection, kept current with the files it
// was built from: a renewed certificate takes effect without a restart. At
// most once a second a new connection looks at the files (one stat of
// each); when one has changed the context is built again. A renewal that
// cannot be used leaves the last good context in place and is logged once.

#include <sys/stat.h>

#include <boost/asio/ssl/context.hpp>
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "utils/result.h"
#include "webconfig/web_config.h"

namespace fathomly::webconfig {

class TlsContextSource {
 public:
  using Clock = std::chrono::steady_clock;

  // Builds the first context now; fails as NewTlsContext does.
  static Result<std::shared_ptr<TlsContextSource>> New(TlsServerConfig config);

  // The context for a connection being accepted now. From any thread.
  std::shared_ptr<boost::asio::ssl::context> Current();

  // What a file looked like when it was last looked at.
  struct FileIdentity {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};

    bool operator==(const FileIdentity& other) const;
  };

 private:
  TlsContextSource(TlsServerConfig config, std::shared_ptr<boost::asio::ssl::context> context,
                   std::vector<FileIdentity> files);
  std::vector<FileIdentity> LookAtFiles() const;

  const TlsServerConfig config_;
  std::mutex mutex_;
  std::shared_ptr<boost::asio::ssl::context> current_;
  std::vector<FileIdentity> files_;  // as last seen, built or not
  Clock::time_point last_look_;
};

}  // namespace fathomly::webconfig
