#pragma once
// The start-up pre-scan: before the server and its NextDNS client are
// created, the credentials written in the configuration file are published
// as NEXTDNS_API_KEY and NEXTDNS_PROFILE_ID, and the file's path as
// NEXTDNS_CONFIG_PATH, so that the client and the later load see the same file.

#include <optional>
#include <string>

namespace fathomly::config {

// The file to use: the one typed with -c/--config.file, else
// NEXTDNS_CONFIG_PATH as the process started, else the first existing entry
// of "/etc/corvane/fathomly.yaml", "./config/fathomly.yaml",
// "./fathomly.yaml", "./config.yaml"; nullopt when there is none.
std::optional<std::string> ChooseConfigFile(int argc, char** argv);

// Publishes the chosen file's path and the non-empty credentials under its
// "nextdns" key. A file that cannot be read or parsed publishes no
// credentials; the load during set-up then reports it. Does nothing else.
void PrescanConfig(int argc, char** argv);

}  // namespace fathomly::config
