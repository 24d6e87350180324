#include "prom/gzip.h"

#include <zlib.h>

#include <limits>
#include <memory>
#include <mutex>
#include <vector>

namespace fathomly::prom {
namespace {

// Deflate's tables: the largest window (15 bits), and memory level 7 where
// zlib's default is 8. An exposition of some tens of kilobytes compresses as
// small and with no more work (counted under callgrind), in 192 KiB of tables
// instead of 256 KiB; smaller windows save more memory but make zlib slide
// its window, a third more work for every scrape. The extra 16 asks zlib for
// a gzip header and trailer instead of a zlib one.
constexpr int kWindowBits = 15;
constexpr int kGzipWindowBits = kWindowBits + 16;
constexpr int kMemoryLevel = 7;

// Owns an initialised deflate stream.
class Deflater {
 public:
  Deflater() {
    ok_ = deflateInit2(&stream_, Z_BEST_SPEED, Z_DEFLATED, kGzipWindowBits, kMemoryLevel,
                       Z_DEFAULT_STRATEGY) == Z_OK;
  }
  ~Deflater() {
    if (ok_) deflateEnd(&stream_);
  }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  bool ok() const { return ok_; }
  z_stream& stream() { return stream_; }

 private:
  z_stream stream_{};
  bool ok_ = false;
};

// Deflate streams kept for reuse: allocating a stream's tables for every
// scrape costs as much as the compression, and the allocator hands the memory
// back and faults it in again.
class DeflaterPool {
 public:
  std::unique_ptr<Deflater> Take() {
    {
      std::lock_guard lock(mutex_);
      if (!idle_.empty()) {
        auto deflater = std::move(idle_.back());
        idle_.pop_back();
        return deflater;
      }
    }
    return std::make_unique<Deflater>();
  }

  void Give(std::unique_ptr<Deflater> deflater) {
    if (!deflater->ok() || deflateReset(&deflater->stream()) != Z_OK) return;
    std::lock_guard lock(mutex_);
    if (idle_.size() < kMaxIdle) idle_.push_back(std::move(deflater));
  }

 private:
  static constexpr std::size_t kMaxIdle = 4;
  std::mutex mutex_;
  std::vector<std::unique_ptr<Deflater>> idle_;
};

DeflaterPool& Pool() {
  static DeflaterPool pool;
  return pool;
}

// Takes a stream from the pool and gives it back when done.
class PooledDeflater {
 public:
  PooledDeflater() : deflater_(Pool().Take()) {}
  ~PooledDeflater() { Pool().Give(std::move(deflater_)); }
  PooledDeflater(const PooledDeflater&) = delete;
  PooledDeflater& operator=(const PooledDeflater&) = delete;

  Deflater& operator*() { return *deflater_; }

 private:
  std::unique_ptr<Deflater> deflater_;
};

}  // namespace

Result<std::string> GzipCompress(std::string_view data) {
  if (data.size() > std::numeric_limits<uInt>::max()) return Error{"gzip: body too large"};
  PooledDeflater pooled;
  Deflater& deflater = *pooled;
  if (!deflater.ok()) return Error{"gzip: cannot initialise compression"};
  z_stream& stream = deflater.stream();

  std::string out(deflateBound(&stream, static_cast<uLong>(data.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  // deflateBound leaves room for the whole result, so one call finishes.
  if (deflate(&stream, Z_FINISH) != Z_STREAM_END) return Error{"gzip: compression failed"};
  out.resize(stream.total_out);
  return out;
}

}  // namespace fathomly::prom
