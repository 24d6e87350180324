/*
 * Hands out a shared TLS context and replaces it when its inputs change. New records what the
 * three files look like and builds the first context; Current then compares a fresh look with the
 * record and rebuilds on a difference, or when Reconfigure has set its flag. One mutex guards
 * settings, flag, record and context. A caller holding an earlier context keeps it alive through
 * its shared_ptr.
 */
#include "webconfig/tls_context_source.h"

#include "logger/logger.h"
#include "webconfig/tls_context.h"

namespace fathomly::webconfig {
namespace {

bool SameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

TLSContextSource::FileIdentity TLSContextSource::LookAt(const std::string& path) {
  FileIdentity identity;
  if (path.empty()) return identity;
  struct stat info {};
  // A file that cannot be looked at compares equal to a missing one; when it appears, exists flips
  // and that counts as a change.
  if (::stat(path.c_str(), &info) != 0) return identity;
  identity.exists = true;
  identity.device = info.st_dev;
  identity.inode = info.st_ino;
  identity.size = info.st_size;
  identity.modified = info.st_mtim;
  identity.changed = info.st_ctim;
  return identity;
}

bool TLSContextSource::FileIdentity::operator==(const FileIdentity& other) const {
  // Inode and change time can reveal a replacement that kept the size and modification time.
  return exists == other.exists && device == other.device && inode == other.inode &&
         size == other.size && SameTime(modified, other.modified) &&
         SameTime(changed, other.changed);
}

Result<std::shared_ptr<TLSContextSource>> TLSContextSource::New(TLSServerConfig config) {
  // Looked at before reading, so that a change while reading is seen later.
  std::vector<FileIdentity> files = {LookAt(config.cert_file), LookAt(config.key_file),
                                     LookAt(config.client_ca_file)};
  auto context = NewTLSContext(config);
  if (!context) return context.error();
  return std::shared_ptr<TLSContextSource>(
      new TLSContextSource(std::move(config), std::move(context.value()), std::move(files)));
}

TLSContextSource::TLSContextSource(TLSServerConfig config,
                                   std::shared_ptr<boost::asio::ssl::context> context,
                                   std::vector<FileIdentity> files)
    : config_(std::move(config)), current_(std::move(context)), files_(std::move(files)) {}

std::vector<TLSContextSource::FileIdentity> TLSContextSource::LookAtFiles() const {
  // The order must be the one New uses, since the lists are compared position by position.
  return {LookAt(config_.cert_file), LookAt(config_.key_file), LookAt(config_.client_ca_file)};
}

void TLSContextSource::Reconfigure(TLSServerConfig config) {
  const std::lock_guard lock(mutex_);
  // Equal settings leave the flag alone, so they cause no rebuild.
  if (config == config_) return;
  config_ = std::move(config);
  reconfigured_ = true;
}

std::shared_ptr<boost::asio::ssl::context> TLSContextSource::Current() {
  const std::lock_guard lock(mutex_);
  std::vector<FileIdentity> files = LookAtFiles();
  if (files == files_ && !reconfigured_) return current_;
  // Remembered whether or not the build succeeds: a broken renewal is
  // reported once, not at every connection until it is fixed.
  files_ = std::move(files);
  reconfigured_ = false;
  auto rebuilt = NewTLSContext(config_);
  if (!rebuilt) {
    logger::Standard().Errorf(
        "TLS certificate files changed but cannot be used, refusing TLS handshakes until they "
        "are fixed: {}",
        rebuilt.error().message);
    // The previous context is not served on. Later calls return this null by the early exit above
    // until a file or the settings change.
    current_ = nullptr;
    return current_;
  }
  current_ = std::move(rebuilt.value());
  logger::Standard().Infof("TLS settings and certificate reloaded");
  return current_;
}

}  // namespace fathomly::webconfig
