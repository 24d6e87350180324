#include "server/favicon.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace fathomly::server {
namespace {

constexpr int kSide = 32;

// Little-endian readers over the icon file.
std::uint32_t U8(const std::string& b, std::size_t at) {
  return static_cast<std::uint8_t>(b.at(at));
}
std::uint32_t U16(const std::string& b, std::size_t at) { return U8(b, at) | U8(b, at + 1) << 8; }
std::uint32_t U32(const std::string& b, std::size_t at) {
  return U16(b, at) | U16(b, at + 2) << 16;
}

struct Pixel {
  std::uint32_t red, green, blue, alpha;
  bool masked;  // the 1-bit mask marks it transparent
};

// Reads one pixel of the icon's only image; row 0 is the top of the picture.
class Icon {
 public:
  explicit Icon(const std::string& file) : file_(file) {}

  std::uint32_t ImageOffset() const { return U32(file_, 18); }

  Pixel At(int column, int row) const {
    const std::size_t colours = ImageOffset() + 40;
    const std::size_t stored_row = kSide - 1 - row;  // bottom row first
    const std::size_t at = colours + (stored_row * kSide + column) * 4;
    const std::size_t mask = colours + kSide * kSide * 4 + stored_row * 4;
    const bool masked = (U8(file_, mask + column / 8) >> (7 - column % 8)) & 1;
    return {U8(file_, at + 2), U8(file_, at + 1), U8(file_, at), U8(file_, at + 3), masked};
  }

 private:
  const std::string& file_;
};

TEST(Favicon, IsAWellFormedIcoFile) {
  const std::string& file = BuiltinIcon();
  ASSERT_EQ(file.size(), 4286u);
  // ICONDIR
  EXPECT_EQ(U16(file, 0), 0u);
  EXPECT_EQ(U16(file, 2), 1u);  // an icon, not a cursor
  EXPECT_EQ(U16(file, 4), 1u);  // one image
  // ICONDIRENTRY
  EXPECT_EQ(U8(file, 6), 32u);
  EXPECT_EQ(U8(file, 7), 32u);
  EXPECT_EQ(U8(file, 8), 0u);  // no palette
  EXPECT_EQ(U16(file, 10), 1u);
  EXPECT_EQ(U16(file, 12), 32u);
  EXPECT_EQ(U32(file, 14) + U32(file, 18), file.size());
  // BITMAPINFOHEADER at the image's offset
  const std::size_t info = U32(file, 18);
  EXPECT_EQ(U32(file, info), 40u);
  EXPECT_EQ(U32(file, info + 4), 32u);
  EXPECT_EQ(U32(file, info + 8), 64u);  // colour bitmap and mask
  EXPECT_EQ(U16(file, info + 12), 1u);
  EXPECT_EQ(U16(file, info + 14), 32u);
  EXPECT_EQ(U32(file, info + 16), 0u);  // uncompressed
  EXPECT_EQ(info + 40 + 32 * 32 * 4 + 32 * 4, file.size());
}

TEST(Favicon, IsOneBlueWithSoftEdgesOnTransparent) {
  const Icon icon(BuiltinIcon());
  int opaque = 0;
  int soft = 0;
  for (int row = 0; row < kSide; ++row) {
    for (int column = 0; column < kSide; ++column) {
      const Pixel p = icon.At(column, row);
      SCOPED_TRACE(testing::Message() << "pixel " << column << "," << row);
      EXPECT_EQ(p.masked, p.alpha == 0);
      if (p.alpha == 0) continue;
      EXPECT_EQ(p.red, 0u);
      EXPECT_EQ(p.green, 68u);
      EXPECT_EQ(p.blue, 217u);
      (p.alpha == 255 ? opaque : soft)++;
    }
  }
  // The corners are empty and the middle is solid.
  for (const auto& [column, row] : {std::pair{0, 0}, {31, 0}, {0, 31}, {31, 31}}) {
    EXPECT_EQ(icon.At(column, row).alpha, 0u);
  }
  EXPECT_EQ(icon.At(16, 16).alpha, 255u);
  EXPECT_GT(opaque, 100);
  EXPECT_GT(soft, 20);  // anti-aliased edges, not a hard cut-out
}

TEST(Favicon, HandlerServesTheIconForEveryMethod) {
  const Favicon handler = NewFavicon();
  for (const char* method : {"GET", "HEAD", "POST", "PUT"}) {
    http::Request request;
    request.method = method;
    request.target = "/favicon.ico?v=2";
    request.path = "/favicon.ico";
    request.raw_query = "v=2";
    http::ResponseWriter w;
    handler(w, request);
    EXPECT_EQ(w.status(), 200) << method;
    EXPECT_EQ(w.header().Get("Content-Type"), "image/x-icon") << method;
    EXPECT_EQ(w.body(), BuiltinIcon()) << method;
  }
}

}  // namespace
}  // namespace fathomly::server
