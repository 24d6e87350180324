#include "config/yaml_document.h"

#include <fmt/format.h>

#include <map>
#include <set>
#include <string_view>

namespace fathomly::config {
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

// Where the quoted scalar that begins at `start` ends: just past its closing
// quote, or npos when the text ends first. `start` is at the opening quote.
std::size_t QuotedScalarEnd(std::string_view text, std::size_t start) {
  const char quote = text[start];
  for (std::size_t at = start + 1; at < text.size(); ++at) {
    if (quote == '"' && text[at] == '\\') {
      ++at;  // the escaped character, a quote among them
    } else if (text[at] == quote) {
      // In single quotes, '' is a quote inside the text.
      if (quote == '\'' && at + 1 < text.size() && text[at + 1] == '\'') {
        ++at;
        continue;
      }
      return at + 1;
    }
  }
  return std::string_view::npos;
}

// Where a scalar's own text begins: past the tag and anchor that may come
// before it ("!!str", "&name").
std::size_t ScalarTextStart(std::string_view text, std::size_t at) {
  static constexpr std::string_view kSpace = " \t\r\n";
  while (at < text.size() && (text[at] == '!' || text[at] == '&')) {
    at = text.find_first_of(kSpace, at);
    if (at == std::string_view::npos) return text.size();
    at = text.find_first_not_of(kSpace, at);
    if (at == std::string_view::npos) return text.size();
  }
  return at;
}

// yaml-cpp takes a quoted scalar that is never closed as running to the end
// of the text when a line break follows its opening quote: `api_key: "abc`
// would swallow the rest of the file. Every other YAML reader refuses that,
// and so does this one: each quoted scalar must have its closing quote.
class QuoteCheck {
 public:
  explicit QuoteCheck(std::string_view text) : text_(text) {}

  Status Check(const YAML::Node& node) {
    if (node.IsMap() || node.IsSequence()) return CheckEntries(node);
    if (!node.IsScalar() || node.Mark().is_null() || node.Mark().pos < 0) return {};
    const std::size_t at = ScalarTextStart(text_, static_cast<std::size_t>(node.Mark().pos));
    if (at >= text_.size() || (text_[at] != '"' && text_[at] != '\'')) return {};
    if (QuotedScalarEnd(text_, at) != std::string_view::npos) return {};
    return Error{
        fmt::format("yaml: line {}: found unexpected end of stream", node.Mark().line + 1)};
  }

 private:
  Status CheckEntries(const YAML::Node& collection) {
    // An alias names a collection already seen: looking at it again for
    // every alias would let a small file cost exponential time.
    if (!seen_.insert(collection.Mark().pos).second) return {};
    const bool is_map = collection.IsMap();
    for (auto entry = collection.begin(); entry != collection.end(); ++entry) {
      if (is_map) {
        if (Status key = Check(entry->first); !key.ok()) return key;
      }
      if (Status value = Check(is_map ? entry->second : *entry); !value.ok()) return value;
    }
    return {};
  }

  const std::string_view text_;
  std::set<int> seen_;  // source positions of the collections checked
};

}  // namespace

Result<YAML::Node> LoadDocument(std::string_view text) {
  try {
    YAML::Node root = YAML::Load(std::string(text));
    if (Status closed = QuoteCheck(text).Check(root); !closed.ok()) return closed.error();
    return root;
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

}  // namespace fathomly::config
