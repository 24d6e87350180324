#pragma once
// The TLS context for each new connection, kept current with the files it
// was built from and with the web configuration: a renewed certificate or a
// changed setting takes effect on the next handshake, without a restart.
// Each new connection looks at the files (one stat of each); when one has
// changed, or the settings have, the context is built again. Settings or
// files that cannot be used make every handshake fail until they are fixed,
// as Go's exporters fail them, and are logged once.

#include <sys/stat.h>

#include <boost/asio/ssl/context.hpp>
#include <memory>
#include <mutex>
#include <vector>

#include "utils/result.h"
#include "webconfig/web_config.h"

namespace fathomly::webconfig {

class TLSContextSource {
 public:
  // Builds the first context now; fails as NewTLSContext does.
  static Result<std::shared_ptr<TLSContextSource>> New(TLSServerConfig config);

  // The context for a connection being accepted now; null while the
  // settings or files cannot be used, and the connection is then closed
  // unanswered. From any thread.
  std::shared_ptr<boost::asio::ssl::context> Current();

  // Settings read from a changed web configuration file: built at the next
  // Current(). From any thread.
  void Reconfigure(TLSServerConfig config);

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

  // What path looks like now; nothing for an empty path.
  static FileIdentity LookAt(const std::string& path);

 private:
  TLSContextSource(TLSServerConfig config, std::shared_ptr<boost::asio::ssl::context> context,
                   std::vector<FileIdentity> files);
  std::vector<FileIdentity> LookAtFiles() const;

  std::mutex mutex_;
  TLSServerConfig config_;
  bool reconfigured_ = false;
  std::shared_ptr<boost::asio::ssl::context> current_;  // null: refusing handshakes
  std::vector<FileIdentity> files_;                     // as last seen, built or not
};

}  // namespace fathomly::webconfig
