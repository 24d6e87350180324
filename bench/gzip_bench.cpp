// gzip of real scrape bodies with zlib (at the settings the exporter had
// before ISA-L), libdeflate and ISA-L's igzip, each at the levels worth
// weighing for a body of some tens of kilobytes: CPU time per body, the
// compressed size, and the memory each library's state takes. Every output is
// read back with zlib's inflate (as a scraper would) before it is timed.
//
//   bench/gzip_bench [BENCHMARK FLAGS] BODY_FILE...
//
// bench/gzip_compare.sh takes the bodies from the exporter against the mock
// API and runs this.

#include <benchmark/benchmark.h>
#include <isa-l/igzip_lib.h>
#include <libdeflate.h>
#include <malloc.h>
#include <zlib.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Heap bytes in use now (glibc), to count what a library's state takes.
std::size_t HeapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "gzip_bench: %s\n", what.c_str());
  std::exit(1);
}

// One gzip member of `input` into `out`; returns its size, 0 on failure.
class Compressor {
 public:
  virtual ~Compressor() = default;
  virtual std::size_t Compress(const std::string& input, Bytes& out) = 0;
};

// zlib at a level and memory level, a 15-bit window, one stream reset and
// reused for every body (the exporter used level 1 and memory level 7).
class Zlib : public Compressor {
 public:
  Zlib(int level, int memory_level) {
    if (deflateInit2(&stream_, level, Z_DEFLATED, 15 + 16, memory_level, Z_DEFAULT_STRATEGY) !=
        Z_OK)
      Fail("deflateInit2");
  }
  ~Zlib() override { deflateEnd(&stream_); }
  std::size_t Compress(const std::string& input, Bytes& out) override {
    deflateReset(&stream_);
    out.resize(deflateBound(&stream_, input.size()));
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    stream_.avail_in = static_cast<uInt>(input.size());
    stream_.next_out = out.data();
    stream_.avail_out = static_cast<uInt>(out.size());
    if (deflate(&stream_, Z_FINISH) != Z_STREAM_END) return 0;
    return stream_.total_out;
  }

 private:
  z_stream stream_{};
};

class Libdeflate : public Compressor {
 public:
  explicit Libdeflate(int level) : compressor_(libdeflate_alloc_compressor(level)) {
    if (compressor_ == nullptr) Fail("libdeflate_alloc_compressor");
  }
  ~Libdeflate() override { libdeflate_free_compressor(compressor_); }
  std::size_t Compress(const std::string& input, Bytes& out) override {
    out.resize(libdeflate_gzip_compress_bound(compressor_, input.size()));
    return libdeflate_gzip_compress(compressor_, input.data(), input.size(), out.data(),
                                    out.size());
  }

 private:
  libdeflate_compressor* compressor_;
};

// ISA-L's igzip at a level with a buffer of the given size (the level's
// default, ISAL_DEF_LVLn_DEFAULT, or smaller).
class Igzip : public Compressor {
 public:
  Igzip(int level, std::size_t level_buffer_size)
      : level_(level), level_buffer_(level_buffer_size) {
    isal_deflate_init(stream_.get());
  }
  std::size_t Compress(const std::string& input, Bytes& out) override {
    isal_zstream& s = *stream_;
    isal_deflate_reset(&s);
    s.level = static_cast<uint32_t>(level_);
    s.level_buf = level_buffer_.empty() ? nullptr : level_buffer_.data();
    s.level_buf_size = static_cast<uint32_t>(level_buffer_.size());
    s.gzip_flag = IGZIP_GZIP;
    s.end_of_stream = 1;
    s.flush = NO_FLUSH;
    // Room for incompressible input: stored blocks and the gzip framing.
    out.resize(input.size() + input.size() / 16 + 1024);
    s.next_in = reinterpret_cast<uint8_t*>(const_cast<char*>(input.data()));
    s.avail_in = static_cast<uint32_t>(input.size());
    s.next_out = out.data();
    s.avail_out = static_cast<uint32_t>(out.size());
    if (isal_deflate(&s) != COMP_OK || s.internal_state.state != ZSTATE_END) return 0;
    return s.total_out;
  }

 private:
  int level_;
  std::unique_ptr<isal_zstream> stream_ = std::make_unique<isal_zstream>();
  Bytes level_buffer_;
};

std::string Gunzip(const unsigned char* data, std::size_t size) {
  z_stream stream{};
  if (inflateInit2(&stream, 15 + 16) != Z_OK) Fail("inflateInit2");
  stream.next_in = const_cast<Bytef*>(data);
  stream.avail_in = static_cast<uInt>(size);
  std::string out;
  std::array<char, 16384> buffer{};
  int result = Z_OK;
  while (result == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
    stream.avail_out = buffer.size();
    result = inflate(&stream, Z_NO_FLUSH);
    out.append(buffer.data(), buffer.size() - stream.avail_out);
  }
  const bool whole = result == Z_STREAM_END && stream.avail_in == 0;
  inflateEnd(&stream);
  if (!whole) Fail("an output is no single whole gzip member");
  return out;
}

using Factory = std::function<std::unique_ptr<Compressor>()>;

void Run(benchmark::State& state, const Factory& make, const std::string& body) {
  const std::size_t heap_before = HeapInUse();
  auto compressor = make();
  const std::size_t state_bytes = HeapInUse() - heap_before;
  Bytes out;
  std::size_t size = compressor->Compress(body, out);
  if (size == 0 || Gunzip(out.data(), size) != body) Fail("an output does not read back");
  for (auto _ : state) {
    size = compressor->Compress(body, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
  state.counters["in_bytes"] = static_cast<double>(body.size());
  state.counters["out_bytes"] = static_cast<double>(size);
  state.counters["state_kib"] = static_cast<double>(state_bytes) / 1024.0;
}

std::string ReadFile(const char* path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) Fail(std::string("cannot read ") + path);
  std::ostringstream contents;
  contents << file.rdbuf();
  return contents.str();
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (argc < 2) Fail("usage: gzip_bench [BENCHMARK FLAGS] BODY_FILE...");
  const std::vector<std::pair<std::string, Factory>> compressors = {
      {"zlib_1_mem7", [] { return std::make_unique<Zlib>(1, 7); }},
      {"zlib_6_mem8", [] { return std::make_unique<Zlib>(6, 8); }},
      {"libdeflate_1", [] { return std::make_unique<Libdeflate>(1); }},
      {"libdeflate_2", [] { return std::make_unique<Libdeflate>(2); }},
      {"libdeflate_6", [] { return std::make_unique<Libdeflate>(6); }},
      {"igzip_0", [] { return std::make_unique<Igzip>(0, 0); }},
      {"igzip_1", [] { return std::make_unique<Igzip>(1, ISAL_DEF_LVL1_DEFAULT); }},
      {"igzip_1_small", [] { return std::make_unique<Igzip>(1, ISAL_DEF_LVL1_SMALL); }},
      {"igzip_2", [] { return std::make_unique<Igzip>(2, ISAL_DEF_LVL2_DEFAULT); }},
      {"igzip_2_small", [] { return std::make_unique<Igzip>(2, ISAL_DEF_LVL2_SMALL); }},
  };
  static std::vector<std::string> bodies;
  for (int i = 1; i < argc; ++i) bodies.push_back(ReadFile(argv[i]));
  for (int i = 1; i < argc; ++i) {
    const std::string name = std::filesystem::path(argv[i]).stem().string();
    for (const auto& [library, make] : compressors) {
      const std::string& body = bodies[static_cast<std::size_t>(i - 1)];
      benchmark::RegisterBenchmark((name + "/" + library).c_str(), [make = make, &body](
                                                                       benchmark::State& state) {
        Run(state, make, body);
      })->Unit(benchmark::kMicrosecond);
    }
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
