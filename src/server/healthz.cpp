#include "server/healthz.h"

#include <fmt/format.h>

#include <cstdint>
#include <iterator>
#include <nlohmann/json.hpp>

#include "utils/utf8.h"

namespace fathomly::server {
namespace {

// The text with each byte that is not part of a UTF-8 character replaced by
// U+FFFD: one replacement per byte, as a standard encoder writes it, where
// nlohmann's own replacement would take a cut-short sequence as one.
std::string WithInvalidBytesReplaced(std::string_view text) {
  std::string valid;
  valid.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const utils::DecodedCharacter decoded = utils::DecodeUTF8(text, at);
    valid.append(decoded.valid ? text.substr(at, decoded.length)
                               : utils::kReplacementCharacterUTF8);
    at += decoded.length;
  }
  return valid;
}

// nlohmann's output, valid UTF-8, with the escapes of a standard encoder
// (Go's encoding/json) that it does not make: <, > and & so that the text can
// sit inside HTML, U+2028 and U+2029 so that it stays valid JavaScript, U+FFFD
// (what invalid bytes became), and \b and \f in their \u form. None of these
// characters has a meaning in JSON outside a string, so the whole document
// can be rewritten.
std::string WithStandardEscapes(std::string_view json) {
  std::string out;
  out.reserve(json.size());
  for (std::size_t at = 0; at < json.size();) {
    if (json[at] == '\\' && at + 1 < json.size()) {
      const char escaped = json[at + 1];
      if (escaped == 'b' || escaped == 'f') {
        fmt::format_to(std::back_inserter(out), "\\u{:04x}", escaped == 'b' ? 0x08 : 0x0C);
      } else {
        out.append(json.substr(at, 2));
      }
      at += 2;
      continue;
    }
    const utils::DecodedCharacter decoded = utils::DecodeUTF8(json, at);
    switch (decoded.code_point) {
      case '<':
      case '>':
      case '&':
      case 0x2028:
      case 0x2029:
      case utils::kReplacementCharacter:
        fmt::format_to(std::back_inserter(out), "\\u{:04x}",
                       static_cast<std::uint32_t>(decoded.code_point));
        break;
      default:
        out.append(json.substr(at, decoded.length));
    }
    at += decoded.length;
  }
  return out;
}

std::string Dump(const nlohmann::ordered_json& value) {
  return WithStandardEscapes(
      value.dump(-1, ' ', /*ensure_ascii=*/false, nlohmann::json::error_handler_t::replace));
}

}  // namespace

std::string HealthzBody(std::string_view name) {
  const nlohmann::ordered_json body = {
      {"status", "ok"},
      {"message", WithInvalidBytesReplaced(fmt::format("{} is running normally.", name))},
  };
  return Dump(body) + "\n";
}

}  // namespace fathomly::server
