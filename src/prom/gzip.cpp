#include "prom/gzip.h"

#include <libdeflate.h>

#include <memory>
#include <mutex>
#include <vector>

namespace fathomly::prom {
namespace {

// Level 1, the fastest: a scrape's body still shrinks more than fivefold.
constexpr int kLevel = 1;

struct CompressorDeleter {
  void operator()(libdeflate_compressor* compressor) const {
    libdeflate_free_compressor(compressor);
  }
};
using Compressor = std::unique_ptr<libdeflate_compressor, CompressorDeleter>;

// Compressors kept for reuse: allocating one's tables for every scrape costs
// as much as the compression, and the allocator hands the memory back and
// faults it in again. A compressor serves one body at a time.
class CompressorPool {
 public:
  Compressor Take() {
    {
      std::lock_guard lock(mutex_);
      if (!idle_.empty()) {
        Compressor compressor = std::move(idle_.back());
        idle_.pop_back();
        return compressor;
      }
    }
    return Compressor(libdeflate_alloc_compressor(kLevel));
  }

  void Give(Compressor compressor) {
    if (!compressor) return;
    std::lock_guard lock(mutex_);
    if (idle_.size() < kMaxIdle) idle_.push_back(std::move(compressor));
  }

 private:
  static constexpr std::size_t kMaxIdle = 4;
  std::mutex mutex_;
  std::vector<Compressor> idle_;
};

CompressorPool& Pool() {
  static CompressorPool pool;
  return pool;
}

// Takes a compressor from the pool and gives it back when done.
class PooledCompressor {
 public:
  PooledCompressor() : compressor_(Pool().Take()) {}
  ~PooledCompressor() { Pool().Give(std::move(compressor_)); }
  PooledCompressor(const PooledCompressor&) = delete;
  PooledCompressor& operator=(const PooledCompressor&) = delete;

  libdeflate_compressor* get() const { return compressor_.get(); }

 private:
  Compressor compressor_;
};

}  // namespace

Result<std::string> GzipCompress(std::string_view data) {
  PooledCompressor compressor;
  if (compressor.get() == nullptr) return Error{"gzip: cannot initialise compression"};
  // Room for the worst case, left unfilled: the body shrinks several times
  // over, so only what it shrinks to is copied into the answer, which then
  // holds no more than it needs.
  const std::size_t bound = libdeflate_gzip_compress_bound(compressor.get(), data.size());
  const auto buffer = std::make_unique_for_overwrite<char[]>(bound);
  const std::size_t size =
      libdeflate_gzip_compress(compressor.get(), data.data(), data.size(), buffer.get(), bound);
  if (size == 0) return Error{"gzip: compression failed"};
  return std::string(buffer.get(), size);
}

}  // namespace fathomly::prom
