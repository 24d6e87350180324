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

}  // namespace fathomly::config
