#pragma once
// Loading one YAML document with yaml-cpp, with syntax errors turned into
// the system's messages: "yaml: line N: <problem>".

#include <yaml-cpp/yaml.h>

#include <string>
#include <string_view>

#include "utils/result.h"

namespace fathomly::config {

// The first document of text; an empty text, or one of comments only, gives
// a null node.
Result<YAML::Node> LoadDocument(std::string_view text);

// The node's text when it is a scalar; a null node gives "".
std::string ScalarText(const YAML::Node& node);

// Whether a scalar was written in quotes (or tagged !!str) and so is text
// whatever it looks like.
bool IsTextScalar(const YAML::Node& node);

// Calls visit(key, value) for each entry of a mapping whose key is a scalar,
// in document order (so a repeated key's last value is visited last).
template <typename Visit>
void ForEachEntry(const YAML::Node& mapping, Visit&& visit) {
  for (auto entry = mapping.begin(); entry != mapping.end(); ++entry) {
    const YAML::Node key = entry->first;
    if (!key.IsScalar() && !key.IsNull()) continue;
    visit(ScalarText(key), entry->second);
  }
}

}  // namespace fathomly::config
