// A small program that runs the configuration start-up the way the server
// does: the command line, the file and the environment read once, the
// credentials the NextDNS client would get, the command line acted upon,
// then the load. It prints what each step left behind, for the tests that
// need a process of their own (environment, working directory, exit status).
//
// Unlike the server it puts no placeholder for a missing credential into
// the record, so that the load's own checks can be seen.

#include <iostream>
#include <string>

#include "config/command_line.h"
#include "config/config.h"
#include "config/environment.h"
#include "config/loader.h"
#include "flags/parser.h"
#include "utils/duration.h"

namespace {

std::string OrUnset(const std::string& value) { return value.empty() ? "<unset>" : value; }

std::string WindowText(const fathomly::config::NextDNSConfig& nextdns) {
  return nextdns.window ? fathomly::utils::FormatDuration(*nextdns.window) : "<unset>";
}

// The list joined by commas, "[]" when empty.
std::string ProfilesText(const fathomly::config::NextDNSConfig& nextdns) {
  if (!nextdns.profiles) return "<unset>";
  if (nextdns.profiles->empty()) return "[]";
  std::string text;
  for (const std::string& profile : *nextdns.profiles) text += (text.empty() ? "" : ",") + profile;
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace fathomly::config;
  const Environment environment = ProcessEnvironment();
  const ParsedCommandLine command_line = ParseCommandLine(argc, argv, environment);
  const Sources sources = ReadSources(command_line.values, environment);
  // What the NextDNS client would be created with; printed after the command
  // line is acted upon, so that help and the hidden flags print nothing else.
  const std::string client = "client.api_key=" + OrUnset(sources.credentials.api_key) + "\n" +
                             "client.profile_id=" + OrUnset(sources.credentials.profile_id) + "\n" +
                             "chosen_file=" + sources.file.chosen.value_or("<unset>") + "\n";

  Config record = DefaultConfig();
  if (sources.port) record.port = *sources.port;

  fathomly::flags::Finish(command_line.outcome);
  const CommandLine& flags = command_line.values;
  std::cout << client << "config.file=" << flags.config_file << "\n"
            << "use_ratelimit=" << (flags.use_ratelimit ? "true" : "false") << "\n"
            << "rate_limit_interval=" << fathomly::utils::FormatDuration(flags.rate_limit_interval)
            << "\n"
            << "rate_limit_size=" << flags.rate_limit_size << "\n";

  const auto loaded = LoadConfigFile(sources.file, sources.credentials, record);
  std::cout << "load=" << (loaded ? "ok" : loaded.error().message) << "\n"
            << "record.address=" << record.address << "\n"
            << "record.port=" << record.port << "\n"
            << "record.api_key=" << record.nextdns.api_key << "\n"
            << "record.profile_id=" << record.nextdns.profile_id << "\n"
            << "record.window=" << WindowText(record.nextdns) << "\n"
            << "record.profiles=" << ProfilesText(record.nextdns) << "\n";
  return loaded ? 0 : 1;
}
