#include "https/connect_tunnel.h"

#include <string>
#include <string_view>

#include "https/body_excerpt.h"
#include "utils/ascii.h"

namespace fathomly::https {
namespace {

// A CONNECT answer has a status line and a few headers; more than this is
// not a proxy talking.
constexpr std::size_t kMaxAnswerHeader = 16 * 1024;

std::string ConnectRequest(const Proxy& proxy, const std::string& authority) {
  std::string request = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n";
  if (!proxy.authorization.empty()) {
    request += "Proxy-Authorization: " + proxy.authorization + "\r\n";
  }
  return request + "\r\n";
}

// Whether header, whose last byte was just read, now ends with its empty
// line (a lone "\n" ending a line is accepted, as HTTP allows).
bool EndsHeaderBlock(const std::string& header) {
  const std::size_t n = header.size();
  if (n < 2 || header[n - 1] != '\n') return false;
  return header[n - 2] == '\n' || (n >= 3 && header[n - 2] == '\r' && header[n - 3] == '\n');
}

// Reads the answer's header block one byte at a time: the bytes after it
// are the target's (its TLS handshake) and must stay in the stream.
Result<std::string> ReadAnswerHeader(ByteStream& stream, Deadline deadline) {
  std::string header;
  while (!EndsHeaderBlock(header)) {
    if (header.size() == kMaxAnswerHeader) {
      return Error{"the answer's header is over " + std::to_string(kMaxAnswerHeader) + " bytes"};
    }
    // A proxy that trickles its header without a pause is cut off too.
    if (Clock::now() >= deadline) return Error{kReadTimedOut};
    char byte = 0;
    Result<std::size_t> read = stream.ReadSome(&byte, 1, deadline);
    if (!read.ok()) return read.error();
    if (*read == 0) return Error{"the proxy closed the connection before the end of its answer"};
    header += byte;
  }
  return header;
}

// The status line's code and reason ("407 Proxy Authentication Required"),
// which the caller checks for 2xx; an error when the line is no HTTP status.
Result<std::string> StatusText(std::string_view header) {
  std::string_view line = header.substr(0, header.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  const std::size_t space = line.find(' ');
  const std::string_view status = space == std::string_view::npos ? "" : line.substr(space + 1);
  const bool valid = line.starts_with("HTTP/1.") && space != std::string_view::npos &&
                     status.size() >= 3 && utils::IsDigit(status[0]) && utils::IsDigit(status[1]) &&
                     utils::IsDigit(status[2]) && (status.size() == 3 || status[3] == ' ');
  if (!valid) {
    constexpr std::size_t kShown = 100;
    return Error{"bad status line \"" + std::string(line.substr(0, kShown)) + "\""};
  }
  return std::string(status);
}

}  // namespace

Status OpenTunnel(ByteStream& stream, const Proxy& proxy, const URL& target, Deadline deadline) {
  const std::string authority = target.HostAndPort();
  const auto failure = [&](const Error& error) {
    return Error{"proxy CONNECT to " + authority + ": " + error.message};
  };

  if (Status sent = stream.WriteAll(ConnectRequest(proxy, authority), deadline); !sent.ok()) {
    return failure(sent.error());
  }
  const Result<std::string> header = ReadAnswerHeader(stream, deadline);
  if (!header.ok()) return failure(header.error());
  const Result<std::string> status = StatusText(*header);
  if (!status.ok()) return failure(status.error());
  // The reason phrase is the proxy's own text, up to the whole header long.
  if ((*status)[0] != '2') return failure(Error{CappedText(*status)});
  return {};
}

}  // namespace fathomly::https
