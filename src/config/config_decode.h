#pragma once
// Reading a YAML configuration document into the record.

#include <yaml-cpp/yaml.h>

#include <string>
#include <string_view>

#include "config/config.h"
#include "utils/result.h"

namespace fathomly::config {

// Decodes document into target in place: a key that is present sets its own
// field, an absent key leaves it alone, unknown keys are ignored, a null
// section empties its fields. A value of the wrong type fails with
// "yaml: unmarshal errors:" and a line per bad value (the other values are
// still decoded); a malformed document fails with "yaml: line N: ...".
Status DecodeConfig(std::string_view document, Config& target);

// Decodes the "nextdns" section alone, by the same rules; type errors are
// ignored and leave the field as it was.
void DecodeNextDNSSection(const YAML::Node& section, NextDNSConfig& target);

}  // namespace fathomly::config
