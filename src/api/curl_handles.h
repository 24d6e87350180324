#pragma once
// RAII owners for libcurl handles: the share object that lets every easy
// handle of a client use one DNS cache and one TLS session cache, and the
// pool that keeps easy handles (each with its open keep-alive connection)
// between calls.

#include <curl/curl.h>

#include <array>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace fathomly::api {

struct EasyHandleDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyHandleDeleter>;

// DNS results and TLS sessions shared by all easy handles of one client.
// Connections themselves are not shared: libcurl does not support sharing a
// connection cache between threads, so each easy handle keeps its own.
class SharedCaches {
 public:
  SharedCaches();
  ~SharedCaches();
  SharedCaches(const SharedCaches&) = delete;
  SharedCaches& operator=(const SharedCaches&) = delete;

  // Null when libcurl could not create the share object; the handles then
  // work without shared caches.
  CURLSH* get() const { return share_; }

 private:
  static void Lock(CURL* handle, curl_lock_data data, curl_lock_access access, void* self);
  static void Unlock(CURL* handle, curl_lock_data data, void* self);

  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;
  CURLSH* share_ = nullptr;
};

// Idle easy handles, most recently used first, so a call picks up the
// connection the previous call left open. A caller that finds none idle gets
// a fresh handle: concurrent callers never wait for each other.
class EasyHandlePool {
 public:
  EasyHandlePool(CURLSH* share, std::size_t max_idle);

  // A handle of the pool or a new one; null only when libcurl is out of memory.
  EasyHandle Acquire();
  // Returns a handle for the next caller; beyond max_idle it is closed.
  void Release(EasyHandle handle);

 private:
  CURLSH* const share_;
  const std::size_t max_idle_;
  std::mutex mutex_;
  std::vector<EasyHandle> idle_;  // guarded by mutex_
};

}  // namespace fathomly::api
