#pragma once
// A connected byte stream to a server, plain TCP or TLS over it. Every
// operation waits at most until the deadline given to it.

#include <cstddef>
#include <string_view>

#include "https/deadline.h"
#include "utils/result.h"

namespace fathomly::https {

class ByteStream {
 public:
  virtual ~ByteStream() = default;

  // Sends all of data, or fails.
  virtual Status WriteAll(std::string_view data, Deadline deadline) = 0;
  // Reads at least one byte into buffer and returns how many; 0 means the
  // peer closed the stream cleanly.
  virtual Result<std::size_t> ReadSome(char* buffer, std::size_t size, Deadline deadline) = 0;
  // True while the stream can carry another request: no byte and no end of
  // stream is waiting unread (an idle peer that closed or sent anything is
  // not reused).
  virtual bool IdleAndOpen() const = 0;
};

}  // namespace fathomly::https
