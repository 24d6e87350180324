/*
 * Keeps libcurl easy handles between calls and lets them share caches. Acquire takes the newest
 * idle handle or makes one bound to the share; Release resets it for the next caller. libcurl
 * calls Lock and Unlock around its use of shared data, with one mutex for each kind.
 */
#include "api/curl_handles.h"

#include <utility>

namespace fathomly::api {

SharedCaches::SharedCaches() : share_(curl_share_init()) {
  if (share_ == nullptr) return;
  curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &SharedCaches::Lock);
  curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &SharedCaches::Unlock);
  curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
  curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
}

// Must run after the easy handles are gone: libcurl refuses to free a share still in use.
SharedCaches::~SharedCaches() {
  if (share_ != nullptr) curl_share_cleanup(share_);
}

void SharedCaches::Lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
  static_cast<SharedCaches*>(self)->locks_[data].lock();
}

void SharedCaches::Unlock(CURL*, curl_lock_data data, void* self) {
  static_cast<SharedCaches*>(self)->locks_[data].unlock();
}

EasyHandlePool::EasyHandlePool(CURLSH* share, std::size_t max_idle)
    : share_(share), max_idle_(max_idle) {}

EasyHandle EasyHandlePool::Acquire() {
  {
    const std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
      EasyHandle handle = std::move(idle_.back());
      idle_.pop_back();
      return handle;
    }
  }
  // Made outside the lock, so that a slow creation holds up no other caller.
  EasyHandle handle(curl_easy_init());
  if (handle && share_ != nullptr) curl_easy_setopt(handle.get(), CURLOPT_SHARE, share_);
  return handle;
}

void EasyHandlePool::Release(EasyHandle handle) {
  if (!handle) return;
  // Options of the last call must not leak into the next one; the reset
  // keeps the live connection and the share.
  curl_easy_reset(handle.get());
  const std::lock_guard lock(mutex_);
  // A handle that is not kept is closed when the parameter is destroyed, after the mutex has been
  // released.
  if (idle_.size() < max_idle_) idle_.push_back(std::move(handle));
}

}  // namespace fathomly::api
