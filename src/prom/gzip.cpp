#include "prom/gzip.h"

#include <zlib.h>

#include <limits>

namespace fathomly::prom {
namespace {

// Window bits for deflate: 15 (the largest window) plus 16 asks zlib for a
// gzip header and trailer instead of a zlib one.
constexpr int kGzipWindowBits = 15 + 16;
constexpr int kMemoryLevel = 8;

// Owns an initialised deflate stream.
class Deflater {
 public:
  Deflater() {
    ok_ = deflateInit2(&stream_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kGzipWindowBits, kMemoryLevel,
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

}  // namespace

Result<std::string> GzipCompress(std::string_view data) {
  if (data.size() > std::numeric_limits<uInt>::max()) return Error{"gzip: body too large"};
  Deflater deflater;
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
