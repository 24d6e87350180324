#include "server/favicon.h"

#include <cmath>
#include <cstdint>

namespace fathomly::server {
namespace {

constexpr int kSide = 32;    // pixels
constexpr int kSamples = 8;  // per pixel and axis, for soft edges
constexpr std::uint8_t kRed = 0;
constexpr std::uint8_t kGreen = 68;
constexpr std::uint8_t kBlue = 217;

constexpr std::uint32_t kDirectorySize = 6;
constexpr std::uint32_t kEntrySize = 16;
constexpr std::uint32_t kInfoHeaderSize = 40;
constexpr std::uint32_t kColourBytes = kSide * kSide * 4;
constexpr std::uint32_t kMaskRowBytes = 4;  // 32 bits, already a multiple of 4 bytes
constexpr std::uint32_t kMaskBytes = kSide * kMaskRowBytes;
constexpr std::uint32_t kImageBytes = kInfoHeaderSize + kColourBytes + kMaskBytes;

// The picture: a sounding "ping", a dot inside a ring, centred on the
// icon. Coordinates are in pixels from the top-left corner.
bool InPicture(double x, double y) {
  const double dx = x - kSide / 2.0;
  const double dy = y - kSide / 2.0;
  const double squared = dx * dx + dy * dy;
  constexpr double kDot = 6.5;
  constexpr double kRingInner = 10.5;
  constexpr double kRingOuter = 15.0;
  return squared <= kDot * kDot ||
         (squared >= kRingInner * kRingInner && squared <= kRingOuter * kRingOuter);
}

// Alpha of one pixel: the share of its area that the picture covers.
std::uint8_t Alpha(int column, int row) {
  int covered = 0;
  for (int sy = 0; sy < kSamples; ++sy) {
    for (int sx = 0; sx < kSamples; ++sx) {
      const double x = column + (sx + 0.5) / kSamples;
      const double y = row + (sy + 0.5) / kSamples;
      if (InPicture(x, y)) ++covered;
    }
  }
  return static_cast<std::uint8_t>(std::lround(255.0 * covered / (kSamples * kSamples)));
}

void PutU8(std::string& out, std::uint8_t value) { out.push_back(static_cast<char>(value)); }

void PutU16(std::string& out, std::uint16_t value) {
  PutU8(out, value & 0xff);
  PutU8(out, value >> 8);
}

void PutU32(std::string& out, std::uint32_t value) {
  PutU16(out, value & 0xffff);
  PutU16(out, value >> 16);
}

void PutHeaders(std::string& out) {
  // ICONDIR: reserved, type 1 (icon), one image.
  PutU16(out, 0);
  PutU16(out, 1);
  PutU16(out, 1);
  // ICONDIRENTRY: width, height, no palette, reserved, planes, bit count,
  // size of the image data, and where it starts.
  PutU8(out, kSide);
  PutU8(out, kSide);
  PutU8(out, 0);
  PutU8(out, 0);
  PutU16(out, 1);
  PutU16(out, 32);
  PutU32(out, kImageBytes);
  PutU32(out, kDirectorySize + kEntrySize);
  // BITMAPINFOHEADER: the height counts the colour bitmap and the mask.
  PutU32(out, kInfoHeaderSize);
  PutU32(out, kSide);
  PutU32(out, 2 * kSide);
  PutU16(out, 1);
  PutU16(out, 32);
  PutU32(out, 0);  // uncompressed
  PutU32(out, kColourBytes + kMaskBytes);
  PutU32(out, 0);  // horizontal resolution: unused
  PutU32(out, 0);  // vertical resolution: unused
  PutU32(out, 0);  // colours used: no palette
  PutU32(out, 0);  // important colours
}

std::string BuildIcon() {
  std::string icon;
  icon.reserve(kDirectorySize + kEntrySize + kImageBytes);
  PutHeaders(icon);

  std::uint8_t alpha[kSide][kSide];
  for (int row = 0; row < kSide; ++row) {
    for (int column = 0; column < kSide; ++column) alpha[row][column] = Alpha(column, row);
  }
  // Both bitmaps are stored bottom row first. Colours are stored blue,
  // green, red, alpha, not premultiplied; empty pixels are all zero.
  for (int row = kSide - 1; row >= 0; --row) {
    for (int column = 0; column < kSide; ++column) {
      const std::uint8_t a = alpha[row][column];
      PutU8(icon, a ? kBlue : 0);
      PutU8(icon, a ? kGreen : 0);
      PutU8(icon, a ? kRed : 0);
      PutU8(icon, a);
    }
  }
  // The mask marks fully transparent pixels, for readers that ignore alpha.
  for (int row = kSide - 1; row >= 0; --row) {
    std::uint32_t bits = 0;
    for (int column = 0; column < kSide; ++column) {
      if (alpha[row][column] == 0) bits |= 0x80000000u >> column;
    }
    for (int shift = 24; shift >= 0; shift -= 8) PutU8(icon, (bits >> shift) & 0xff);
  }
  return icon;
}

}  // namespace

const std::string& BuiltinIcon() {
  static const std::string icon = BuildIcon();
  return icon;
}

void Favicon::ServeHTTP(http::ResponseWriter& w, const http::Request&) const {
  w.header().Set("Content-Type", "image/x-icon");
  w.WriteHeader(200);
  w.Write(BuiltinIcon());
}

Favicon NewFavicon() { return Favicon(); }

}  // namespace fathomly::server
