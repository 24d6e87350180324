#include "config/credentials.h"

#include "config/config_decode.h"
#include "config/yaml_document.h"
#include "utils/yaml_mapping.h"

namespace fathomly::config {

Result<Credentials> ReadCredentials(std::string_view document) {
  auto root = LoadDocument(document);
  if (!root) return root.error();
  NextDNSConfig section;
  if (root->IsMap()) {
    // Every "nextdns" key in order, so that a repeated one counts as it does
    // when the whole record is decoded.
    utils::ForEachEntry(*root, [&section](const std::string& key, const YAML::Node& value) {
      if (key == "nextdns") DecodeNextDNSSection(value, section);
    });
  }
  return Credentials{.api_key = section.api_key, .profile_id = section.profile_id};
}

}  // namespace fathomly::config
