#pragma once
// A byte stream for tests whose peer's bytes come from a script.

#include <algorithm>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "api/byte_stream.h"

namespace fathomly::api::testing {

// A stream whose peer sends `incoming` chunk by chunk (a read never spans
// two chunks), then the end of stream or `at_end`; it keeps what is written.
class ScriptedStream final : public ByteStream {
 public:
  explicit ScriptedStream(std::vector<std::string> incoming,
                          std::optional<Error> at_end = std::nullopt)
      : incoming_(incoming.begin(), incoming.end()), at_end_(std::move(at_end)) {
    incoming_.erase(std::remove(incoming_.begin(), incoming_.end(), ""), incoming_.end());
  }

  Status WriteAll(std::string_view data, Deadline) override {
    if (write_error) return *write_error;
    written.append(data);
    return {};
  }

  Result<std::size_t> ReadSome(char* buffer, std::size_t size, Deadline) override {
    ++reads;
    if (incoming_.empty()) {
      if (at_end_) return *at_end_;
      return std::size_t{0};
    }
    std::string& chunk = incoming_.front();
    const std::size_t n = std::min(size, chunk.size());
    std::memcpy(buffer, chunk.data(), n);
    chunk.erase(0, n);
    if (chunk.empty()) incoming_.pop_front();
    return n;
  }

  bool IdleAndOpen() const override { return incoming_.empty(); }

  std::string Unread() const {
    std::string unread;
    for (const auto& chunk : incoming_) unread += chunk;
    return unread;
  }

  std::string written;
  std::optional<Error> write_error;
  int reads = 0;

 private:
  std::deque<std::string> incoming_;
  std::optional<Error> at_end_;
};

}  // namespace fathomly::api::testing
