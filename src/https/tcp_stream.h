#pragma once
// A TCP connection with a non-blocking socket: every read, write and the
// connect itself waits in poll() for at most the time left to the call.

#include <cstdint>
#include <memory>
#include <string>

#include "https/byte_stream.h"
#include "utils/unique_fd.h"

namespace fathomly::https {

class TCPStream final : public ByteStream {
 public:
  // Resolves host and tries its addresses in order until one accepts.
  // Name resolution uses the system resolver and is bounded by its own
  // time-outs; the connects are bounded by the deadline.
  static Result<std::unique_ptr<TCPStream>> Connect(const std::string& host, std::uint16_t port,
                                                    Deadline deadline);

  Status WriteAll(std::string_view data, Deadline deadline) override;
  Result<std::size_t> ReadSome(char* buffer, std::size_t size, Deadline deadline) override;
  bool IdleAndOpen() const override;

  int fd() const { return fd_.get(); }

  // Waits until the socket is readable (events POLLIN) or writable
  // (POLLOUT); false when the deadline passed first.
  bool WaitFor(short events, Deadline deadline) const;

 private:
  explicit TCPStream(utils::UniqueFd fd) : fd_(std::move(fd)) {}

  utils::UniqueFd fd_;
};

}  // namespace fathomly::https
