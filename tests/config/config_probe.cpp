// A small program that runs the configuration start-up the way the server
// does: pre-scan, credentials from the environment, flag parsing, then the
// load. It prints what each step left behind, for the tests that need a
// process of their own (environment, working directory, exit status).

#include <cstdlib>
#include <iostream>
#include <string>

#include "config/command_line.h"
#include "config/config.h"
#include "config/prescan.h"
#include "utils/duration.h"

namespace {

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? "<unset>" : value;
}

}  // namespace

int main(int argc, char** argv) {
  using fathomly::config::Config;
  fathomly::config::PrescanConfig(argc, argv);
  // What the NextDNS client would be created with; printed after parsing,
  // so that help and the hidden flags print nothing else.
  const std::string client = "client.api_key=" + Env("NEXTDNS_API_KEY") + "\n" +
                             "client.profile_id=" + Env("NEXTDNS_PROFILE_ID") + "\n" +
                             "prescan.config_path=" + Env("NEXTDNS_CONFIG_PATH") + "\n";

  Config record = fathomly::config::DefaultConfig();
  if (const char* port = std::getenv("NEXTDNS_PORT")) record.Port = std::atoll(port);

  const auto flags = fathomly::config::ParseCommandLine(argc, argv);
  std::cout << client << "config.file=" << flags.config_file << "\n"
            << "use_ratelimit=" << (flags.use_ratelimit ? "true" : "false") << "\n"
            << "rate_limit_interval=" << fathomly::utils::FormatDuration(flags.rate_limit_interval)
            << "\n"
            << "rate_limit_size=" << flags.rate_limit_size << "\n";

  const auto loaded = fathomly::config::Unpack(record);
  std::cout << "unpack=" << (loaded ? "ok" : loaded.error().message) << "\n"
            << "record.address=" << record.Address << "\n"
            << "record.port=" << record.Port << "\n"
            << "record.api_key=" << record.NextDNS.APIKey << "\n"
            << "record.profile_id=" << record.NextDNS.ProfileID << "\n";
  return loaded ? 0 : 1;
}
