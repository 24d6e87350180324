// The capped whole-file reader both configuration files go through: only a
// regular file, never more than the bound, and never a wait on a FIFO.

#include "utils/capped_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "support/fifo.h"
#include "support/process.h"

namespace fathomly::utils {
namespace {

// An inclusive limit: "12345678" just fits and "123456789" is one byte too long.
constexpr std::size_t kBound = 8;

// Folds both outcomes into one string, so a read that wrongly succeeds shows up in a comparison as
// "read 9 bytes" instead of asking a success for its error.
std::string ErrorOf(const Result<std::string>& read) {
  return read ? "read " + std::to_string(read->size()) + " bytes" : read.error().message;
}

TEST(ReadCappedFile, ReadsARegularFileUpToTheBound) {
  const testing::TempDir dir;
  for (const std::string content : {"", "x", "12345678"}) {
    const auto path = dir.Write("file", content);
    const Result<std::string> read = ReadCappedFile(path.string(), kBound);
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(*read, content);
  }
}

TEST(ReadCappedFile, RefusesWhatIsNotASmallRegularFile) {
  const testing::TempDir dir;
  const std::string missing = (dir.path() / "missing").string();
  const std::string one_too_many = dir.Write("nine", "123456789").string();
  const std::string sparse = dir.Write("sparse", "").string();
  // Grows the empty file to 200 MiB without writing its contents, which takes hardly any disk
  // space where the file system supports holes.
  std::filesystem::resize_file(sparse, 200 * 1024 * 1024);
  const std::string directory = dir.path().string();
  struct Case {
    std::string path;
    std::string error;
  };
  // /dev/zero has no end to read to, and /dev/null would look like an empty file if its type went
  // unchecked.
  const Case cases[] = {
      {missing, "open " + missing + ": no such file or directory"},
      {directory, "read " + directory + ": is a directory"},
      {"/dev/zero", "read /dev/zero: is not a regular file"},
      {"/dev/null", "read /dev/null: is not a regular file"},
      {one_too_many, "read " + one_too_many + ": file is larger than 8 bytes"},
      {sparse, "read " + sparse + ": file is larger than 8 bytes"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ErrorOf(ReadCappedFile(c.path, kBound)), c.error);
  }
}

TEST(ReadCappedFile, BoundsWhatItReadsNotOnlyTheSizeReported) {
  // Files under /proc report a size of 0 and hold more.
  const Result<std::string> whole = ReadCappedFile("/proc/self/status", 1024 * 1024);
  ASSERT_TRUE(whole) << whole.error().message;
  // Shows that the file holds more than eight bytes, so the refusal below comes from the bound.
  EXPECT_GT(whole->size(), kBound);
  EXPECT_EQ(ErrorOf(ReadCappedFile("/proc/self/status", kBound)),
            "read /proc/self/status: file is larger than 8 bytes");
}

TEST(ReadCappedFile, RefusesAFifoWithoutAWriterAtOnce) {
  const testing::TempDir dir;
  const std::string fifo = testing::MakeFifo(dir.path() / "fifo").string();
  // A plain blocking open of a FIFO for reading waits for a writer. The five-second limit turns
  // such a wait into a failed assertion.
  const auto read = testing::ReturnsWithin(std::chrono::seconds(5), fifo,
                                           [&] { return ErrorOf(ReadCappedFile(fifo, kBound)); });
  ASSERT_TRUE(read) << "waited for a writer";
  EXPECT_EQ(*read, "read " + fifo + ": is not a regular file");
}

}  // namespace
}  // namespace fathomly::utils
