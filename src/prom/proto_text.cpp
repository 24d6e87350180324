/*
 * Quotes and escapes a string byte by byte, so a UTF-8 sequence comes out as one octal escape per
 * byte.
 */
#include "prom/proto_text.h"

#include <fmt/format.h>

#include <iterator>

namespace fathomly::prom {

void AppendProtoTextString(std::string& out, std::string_view text) {
  out += '"';
  for (const char c : text) {
    switch (c) {
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\'':
        out += "\\'";
        break;
      case '\\':
        out += "\\\\";
        break;
      default: {
        // Where char is signed, a byte from 0x80 up would be negative and formatted with a minus
        // sign.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x7F) {
          // The fixed three digits keep a digit that follows out of the escape: byte 1 before '2'
          // gives \0012.
          fmt::format_to(std::back_inserter(out), "\\{:03o}", byte);
        } else {
          out += c;
        }
      }
    }
  }
  out += '"';
}

}  // namespace fathomly::prom
