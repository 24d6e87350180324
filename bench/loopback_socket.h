#pragma once
// Small pieces shared by the connection tools of the benchmarks: a
// non-blocking connect to a loopback port, and raising the descriptor limit.

#include <chrono>
#include <cstdint>
#include <string>

#include "utils/unique_fd.h"

namespace fathomly::bench {

// The project's own owner of a descriptor.
using UniqueFd = utils::UniqueFd;

// Starts a non-blocking connect to 127.0.0.1:port. The socket is returned at
// once (connect in progress); an invalid one with errno set when even that
// fails (for example EMFILE).
UniqueFd StartConnect(std::uint16_t port);

// Waits until a connect started by StartConnect has finished. Returns "" on
// success, else why it failed.
std::string FinishConnect(const UniqueFd& socket, std::chrono::milliseconds timeout);

// Raises the soft limit of open descriptors to at least `wanted` (up to the
// hard limit). Returns the limit in force afterwards.
long RaiseDescriptorLimit(long wanted);

// True when the peer has closed the connection or it broke; does not wait.
bool PeerClosed(const UniqueFd& socket);

}  // namespace fathomly::bench
