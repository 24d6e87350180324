#include "https/tcp_stream.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <memory>

#include "https/url.h"
#include "utils/os_error.h"

namespace fathomly::https {
namespace {

struct AddrInfoDeleter {
  void operator()(addrinfo* list) const { freeaddrinfo(list); }
};
using AddrInfoList = std::unique_ptr<addrinfo, AddrInfoDeleter>;

Result<AddrInfoList> Resolve(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_ADDRCONFIG | AI_NUMERICSERV;
  addrinfo* list = nullptr;
  const int code = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list);
  if (code == EAI_SYSTEM) return Error{"lookup " + host + ": " + utils::ErrnoText(errno)};
  if (code != 0) return Error{"lookup " + host + ": " + gai_strerror(code)};
  return AddrInfoList(list);
}

// One connect attempt; the errno of its failure, 0 on success, ETIMEDOUT
// when the deadline passed.
int TryConnect(const addrinfo& address, Deadline deadline, utils::UniqueFd& fd) {
  fd.reset(::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                    address.ai_protocol));
  if (!fd.valid()) return errno;
  if (::connect(fd.get(), address.ai_addr, address.ai_addrlen) == 0) return 0;
  if (errno != EINPROGRESS) return errno;
  pollfd waiting{fd.get(), POLLOUT, 0};
  int ready = 0;
  do {
    ready = ::poll(&waiting, 1, MillisecondsLeft(deadline));
  } while (ready < 0 && errno == EINTR);
  if (ready == 0) return ETIMEDOUT;
  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
  return error;
}

std::string TimeoutText() { return "timed out"; }

}  // namespace

Result<std::unique_ptr<TCPStream>> TCPStream::Connect(const std::string& host, std::uint16_t port,
                                                      Deadline deadline) {
  const std::string name = JoinHostPort(host, port);
  Result<AddrInfoList> addresses = Resolve(host, port);
  if (!addresses.ok()) return Error{"dial tcp " + name + ": " + addresses.error().message};
  int last_error = EADDRNOTAVAIL;
  for (const addrinfo* address = addresses->get(); address != nullptr; address = address->ai_next) {
    utils::UniqueFd fd;
    last_error = TryConnect(*address, deadline, fd);
    if (last_error == 0) {
      // Requests are written whole; Nagle's delay would only hold them back.
      const int on = 1;
      ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      return std::unique_ptr<TCPStream>(new TCPStream(std::move(fd)));
    }
    if (last_error == ETIMEDOUT) break;
  }
  const std::string reason = last_error == ETIMEDOUT ? TimeoutText() : utils::ErrnoText(last_error);
  return Error{"dial tcp " + name + ": " + reason};
}

bool TCPStream::WaitFor(short events, Deadline deadline) const {
  pollfd waiting{fd_.get(), events, 0};
  for (;;) {
    const int ready = ::poll(&waiting, 1, MillisecondsLeft(deadline));
    if (ready > 0) return true;
    if (ready == 0) return false;
    if (errno != EINTR) return true;  // the next read or write reports the fault
  }
}

Status TCPStream::WriteAll(std::string_view data, Deadline deadline) {
  while (!data.empty()) {
    const ssize_t sent = ::send(fd_.get(), data.data(), data.size(), MSG_NOSIGNAL);
    if (sent > 0) {
      data.remove_prefix(static_cast<std::size_t>(sent));
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (!WaitFor(POLLOUT, deadline)) return Error{"write: " + TimeoutText()};
    } else if (errno != EINTR) {
      return Error{"write: " + utils::ErrnoText(errno)};
    }
  }
  return {};
}

Result<std::size_t> TCPStream::ReadSome(char* buffer, std::size_t size, Deadline deadline) {
  for (;;) {
    const ssize_t got = ::recv(fd_.get(), buffer, size, 0);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (!WaitFor(POLLIN, deadline)) return Error{"read: " + TimeoutText()};
    } else if (errno != EINTR) {
      return Error{"read: " + utils::ErrnoText(errno)};
    }
  }
}

bool TCPStream::IdleAndOpen() const {
  char byte = 0;
  const ssize_t got = ::recv(fd_.get(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

}  // namespace fathomly::https
