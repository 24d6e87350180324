#pragma once
// The NextDNS credentials written in a configuration document. They are
// read with the YAML reader, so quotes, comments, flow mappings and line
// ends mean what they mean in YAML.

#include <string>
#include <string_view>

#include "utils/result.h"

namespace fathomly::config {

struct Credentials {
  std::string api_key;     // nextdns.api_key; empty when absent, null or not text
  std::string profile_id;  // nextdns.profile_id; likewise
};

// Fails only on a malformed document ("yaml: line N: ...").
Result<Credentials> ReadCredentials(std::string_view document);

}  // namespace fathomly::config
