#include "exporter/yaml_document.h"

#include <fmt/format.h>

#include <map>

namespace fathomly::exporter {
namespace {

// yaml-cpp's problem texts in the words that users of YAML tools know.
std::string Problem(const std::string& message) {
  static const std::map<std::string, std::string, std::less<>> kProblems = {
      {YAML::ErrorMsg::MAP_VALUE, "mapping values are not allowed in this context"},
      {YAML::ErrorMsg::END_OF_MAP, "did not find expected key"},
      {YAML::ErrorMsg::END_OF_MAP_FLOW, "did not find expected ',' or '}'"},
      {YAML::ErrorMsg::END_OF_SEQ, "did not find expected '-' indicator"},
      {YAML::ErrorMsg::END_OF_SEQ_FLOW, "did not find expected ',' or ']'"},
      {YAML::ErrorMsg::EOF_IN_SCALAR, "found unexpected end of stream"},
      {YAML::ErrorMsg::UNKNOWN_TOKEN, "found character that cannot start any token"},
      {YAML::ErrorMsg::BLOCK_ENTRY, "block sequence entries are not allowed in this context"},
      {YAML::ErrorMsg::UNKNOWN_ANCHOR, "unknown anchor referenced"},
  };
  const auto found = kProblems.find(message);
  if (found != kProblems.end()) return found->second;
  return message;
}

}  // namespace

Result<YAML::Node> LoadDocument(std::string_view text) {
  try {
    return YAML::Load(std::string(text));
  } catch (const YAML::Exception& error) {
    const int line = error.mark.is_null() ? 0 : error.mark.line + 1;
    return Error{fmt::format("yaml: line {}: {}", line, Problem(error.msg))};
  } catch (const std::exception& error) {
    return Error{fmt::format("yaml: {}", error.what())};
  }
}

std::string ScalarText(const YAML::Node& node) { return node.IsScalar() ? node.Scalar() : ""; }

bool IsTextScalar(const YAML::Node& node) {
  return node.Tag() == "!" || node.Tag() == "tag:yaml.org,2002:str";
}

}  // namespace fathomly::exporter
