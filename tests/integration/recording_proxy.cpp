#include "recording_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <sstream>
#include <stdexcept>

namespace fathomly::testing {
namespace {

constexpr std::size_t kLongestHead = 64 * 1024;

sockaddr_in Loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  return address;
}

}  // namespace

RecordingProxy::RecordingProxy(int target_port) : target_port_(target_port) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = Loopback(0);
  socklen_t length = sizeof address;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listener_, 16) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (listener_ >= 0) ::close(listener_);
    throw std::runtime_error("the recording proxy cannot listen");
  }
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

RecordingProxy::~RecordingProxy() {
  std::vector<std::thread> threads;
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
    // Wakes accept() and every blocked read.
    ::shutdown(listener_, SHUT_RDWR);
    for (const int socket : sockets_) ::shutdown(socket, SHUT_RDWR);
  }
  acceptor_.join();
  {
    const std::lock_guard lock(mutex_);
    threads.swap(threads_);
  }
  for (std::thread& thread : threads) thread.join();
  for (const int socket : sockets_) ::close(socket);
  ::close(listener_);
}

std::vector<RecordingProxy::Exchange> RecordingProxy::Exchanges() const {
  const std::lock_guard lock(mutex_);
  return exchanges_;
}

void RecordingProxy::AcceptLoop() {
  while (true) {
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    const std::lock_guard lock(mutex_);
    if (client < 0 || stopping_) {
      if (client >= 0) ::close(client);
      return;
    }
    sockets_.push_back(client);
    threads_.emplace_back([this, client] { Relay(client); });
  }
}

void RecordingProxy::Relay(int client) {
  const int target = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in address = Loopback(target_port_);
  {
    const std::lock_guard lock(mutex_);
    if (stopping_) {
      ::close(target);
      return;
    }
    sockets_.push_back(target);
  }
  if (::connect(target, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::shutdown(client, SHUT_RDWR);
    return;
  }
  auto request_head = std::make_shared<std::string>();
  std::thread requests([this, client, target, request_head] {
    Pump(client, target, [this, request_head](std::string head) {
      const std::lock_guard lock(mutex_);
      *request_head = std::move(head);
    });
  });
  Pump(target, client, [this, request_head](std::string head) {
    const std::lock_guard lock(mutex_);
    exchanges_.push_back({*request_head, std::move(head)});
  });
  requests.join();
  // Both sockets are closed by the destructor: a number closed here could be
  // reused by the time it shuts down what it finds in sockets_.
}

void RecordingProxy::Pump(int from, int to, const std::function<void(std::string)>& on_head) {
  char buffer[16 * 1024];
  std::string head;
  bool head_complete = false;
  while (true) {
    const ssize_t got = ::recv(from, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    if (!head_complete) {
      head.append(buffer, static_cast<std::size_t>(got));
      const std::size_t end = head.find("\r\n\r\n");
      if (end != std::string::npos || head.size() > kLongestHead) {
        head_complete = true;
        if (end != std::string::npos) head.resize(end + 2);
        on_head(std::move(head));
      }
    }
    if (::send(to, buffer, static_cast<std::size_t>(got), MSG_NOSIGNAL) != got) break;
  }
  ::shutdown(from, SHUT_RDWR);
  ::shutdown(to, SHUT_RDWR);
}

std::string HeaderOf(const std::string& head, const std::string& name) {
  std::istringstream lines(head);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t colon = line.find(':');
    if (colon != name.size() || ::strncasecmp(line.c_str(), name.c_str(), colon) != 0) continue;
    const std::size_t value = line.find_first_not_of(" \t", colon + 1);
    return value == std::string::npos ? "" : line.substr(value);
  }
  return "";
}

}  // namespace fathomly::testing
