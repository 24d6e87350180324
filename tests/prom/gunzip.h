/*
 * Inflates one complete gzip member through a fixed buffer and reports broken, cut or trailing
 * data as test failures.
 */
#pragma once
// Decompresses a gzip body as an HTTP client would, for checking answers.

#include <gtest/gtest.h>
#include <zlib.h>

#include <array>
#include <string>

namespace fathomly::prom::testing {

inline std::string Gunzip(const std::string& data) {
  z_stream stream{};
  // 15 is zlib's largest window, and adding 16 makes it accept only the gzip wrapper.
  EXPECT_EQ(inflateInit2(&stream, 15 + 16), Z_OK);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  std::string out;
  std::array<char, 4096> buffer{};
  int result = Z_OK;
  // Input that ends early makes inflate return an error instead of Z_OK, so the loop still ends.
  while (result == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
    stream.avail_out = buffer.size();
    result = inflate(&stream, Z_NO_FLUSH);
    out.append(buffer.data(), buffer.size() - stream.avail_out);
  }
  EXPECT_EQ(result, Z_STREAM_END);
  EXPECT_EQ(stream.avail_in, 0U) << "bytes after the gzip member";
  inflateEnd(&stream);
  return out;
}

}  // namespace fathomly::prom::testing
