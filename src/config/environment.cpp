#include "config/environment.h"

#include <sys/stat.h>

#include <cstdlib>

namespace fathomly::config {

// The one place that reads the process environment.
Environment ProcessEnvironment() {
  return [](std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    return value == nullptr ? std::string() : std::string(value);
  };
}

namespace {

// The first of the two names that is set and not empty.
std::string FirstSet(const Environment& environment, std::string_view lower,
                     std::string_view upper) {
  std::string value = environment(lower);
  return value.empty() ? environment(upper) : value;
}

}  // namespace

OutboundSettings ReadOutboundSettings(const Environment& environment) {
  return OutboundSettings{
      .api_base_url = environment(kAPIBaseURLVariable),
      .ca_file = environment(kCABundleVariable),
      .ca_dir = environment(kCertDirVariable),
      .http_proxy = FirstSet(environment, "http_proxy", "HTTP_PROXY"),
      .https_proxy = FirstSet(environment, "https_proxy", "HTTPS_PROXY"),
      .no_proxy = FirstSet(environment, "no_proxy", "NO_PROXY"),
  };
}

bool PathExists(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0;
}

}  // namespace fathomly::config
