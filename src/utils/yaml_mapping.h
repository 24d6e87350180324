#pragma once
// Walking a YAML mapping, for both files the exporter reads: the
// configuration file (config/) and the web configuration file (webconfig/).
// A header only, included by the modules that link yaml-cpp.

#include <yaml-cpp/yaml.h>

#include <string>

#include "utils/result.h"

namespace fathomly::utils {

// Calls visit(key, key_node, value) for each entry of a mapping, in document
// order (so a repeated key's last value is visited last), and stops at the
// first error a visit returns. The key is its scalar's text, "" for a null
// key. A key that is itself a collection is given to on_collection_key
// instead, which skips it (success) or refuses it (an error, which ends the
// walk). Both callbacks return a Status; the walk returns the first error.
template <typename OnCollectionKey, typename Visit>
Status WalkMapping(const YAML::Node& mapping, OnCollectionKey&& on_collection_key, Visit&& visit) {
  for (auto entry = mapping.begin(); entry != mapping.end(); ++entry) {
    const YAML::Node key = entry->first;
    if (!key.IsScalar() && !key.IsNull()) {
      if (Status refused = on_collection_key(key); !refused.ok()) return refused;
      continue;
    }
    const std::string text = key.IsScalar() ? key.Scalar() : std::string();
    if (Status visited = visit(text, key, entry->second); !visited.ok()) return visited;
  }
  return {};
}

// Calls visit(key, value) for each entry of a mapping whose key is a scalar
// (or null), in document order; keys that are collections are skipped. For
// walks that cannot fail.
template <typename Visit>
void ForEachEntry(const YAML::Node& mapping, Visit&& visit) {
  const Status walked = WalkMapping(
      mapping, [](const YAML::Node&) { return Status(); },
      [&visit](const std::string& key, const YAML::Node&, const YAML::Node& value) {
        visit(key, value);
        return Status();
      });
  (void)walked;  // neither callback returns an error
}

}  // namespace fathomly::utils
