#include "config/nextdns_settings.h"

#include <fmt/format.h>

#include "config/profile_id.h"
#include "utils/duration.h"

namespace fathomly::config {
namespace {

// The text in double quotes, with quotes, backslashes and control bytes
// escaped, so that an empty entry or one holding a line break still reads as
// one line of a message.
std::string Quoted(std::string_view text) {
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      quoted += fmt::format("\\x{:02x}", static_cast<unsigned char>(c));
    } else {
      quoted += c;
    }
  }
  return quoted + '"';
}

}  // namespace

Status CheckNextDNSSettings(const NextDNSConfig& nextdns) {
  if (nextdns.window && *nextdns.window < kShortestWindow) {
    return Error{fmt::format("nextdns.window must be at least {}, not {}",
                             utils::FormatDuration(kShortestWindow),
                             utils::FormatDuration(*nextdns.window))};
  }
  if (nextdns.profiles) {
    for (const std::string& profile : *nextdns.profiles) {
      if (!IsProfileID(profile)) {
        return Error{fmt::format("nextdns.profiles: {} is not a profile ID ({})", Quoted(profile),
                                 kProfileIDRule)};
      }
    }
  }
  return {};
}

}  // namespace fathomly::config
