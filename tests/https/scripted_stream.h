#pragma once
// A byte stream for tests whose peer's bytes come from a script.

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "https/byte_stream.h"

namespace fathomly::https::testing {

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
    if (write_error && reads >= write_error_after_reads) return *write_error;
    written.append(data);
    ++writes;
    return {};
  }

  Result<std::size_t> ReadSome(char* buffer, std::size_t size, Deadline) override {
    if (reads == 0) writes_before_first_read = writes;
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
  // Every write fails with write_error once the stream has been read this
  // many times: a peer that closed its end after what it sent.
  std::optional<Error> write_error;
  int write_error_after_reads = 0;
  int reads = 0;
  int writes = 0;
  int writes_before_first_read = 0;

 private:
  std::deque<std::string> incoming_;
  std::optional<Error> at_end_;
};

// A stream whose peer never stops: `head` first, then `repeated` over and
// over (a read never spans two of them). Each read moves the stream's own
// clock on by `per_read`, so that a call cut off by its deadline ends at a
// known point without waiting; `sleep` makes each read take real time too.
class EndlessStream final : public ByteStream {
 public:
  EndlessStream(std::string head, std::string repeated, Clock::duration per_read,
                std::chrono::milliseconds sleep = std::chrono::milliseconds(0))
      : head_(std::move(head)),
        repeated_(std::move(repeated)),
        per_read_(per_read),
        sleep_(sleep) {}

  Status WriteAll(std::string_view, Deadline) override { return {}; }

  Result<std::size_t> ReadSome(char* buffer, std::size_t size, Deadline) override {
    ++reads;
    now += per_read_;
    if (sleep_.count() > 0) std::this_thread::sleep_for(sleep_);
    if (rest_.empty()) rest_ = head_sent_ || head_.empty() ? repeated_ : head_;
    head_sent_ = true;
    const std::size_t n = std::min(size, rest_.size());
    std::memcpy(buffer, rest_.data(), n);
    rest_.erase(0, n);
    return n;
  }

  bool IdleAndOpen() const override { return true; }

  // The stream's clock, for Exchange's deadline checks.
  TimeSource Time() {
    return [this] { return now; };
  }

  Clock::time_point now{};
  long reads = 0;

 private:
  const std::string head_;
  const std::string repeated_;
  const Clock::duration per_read_;
  const std::chrono::milliseconds sleep_;
  std::string rest_;
  bool head_sent_ = false;
};

}  // namespace fathomly::https::testing
