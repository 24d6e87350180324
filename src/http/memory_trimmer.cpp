#include "http/memory_trimmer.h"

#include <malloc.h>

#include <utility>

namespace fathomly::http {

MemoryTrimmer::MemoryTrimmer(boost::asio::io_context& io, std::chrono::milliseconds interval,
                             std::function<void()> trim)
    : interval_(interval), trim_(std::move(trim)), timer_(io) {}

void MemoryTrimmer::Request() {
  const std::lock_guard lock(mutex_);
  if (pending_ || stopped_) return;
  pending_ = true;
  timer_.expires_after(interval_);
  timer_.async_wait([this](boost::system::error_code ec) {
    if (!ec) Trim();
  });
}

void MemoryTrimmer::Stop() {
  const std::lock_guard lock(mutex_);
  stopped_ = true;
  timer_.cancel();
}

void MemoryTrimmer::Trim() {
  {
    const std::lock_guard lock(mutex_);
    pending_ = false;
    if (stopped_) return;
  }
  trim_();
}

void MemoryTrimmer::MallocTrim() { ::malloc_trim(0); }

}  // namespace fathomly::http
