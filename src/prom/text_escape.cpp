#include "prom/text_escape.h"

namespace fathomly::prom {

void AppendEscaped(std::string& out, std::string_view text, bool escape_quote) {
  for (const char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '"':
        if (escape_quote) {
          out += "\\\"";
        } else {
          out += c;
        }
        break;
      default:
        out += c;
    }
  }
}

void AppendLabels(std::string& out, const std::vector<prometheus::ClientMetric::Label>& labels) {
  if (labels.empty()) return;
  out += '{';
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (i > 0) out += ',';
    out += labels[i].name;
    out += "=\"";
    AppendEscaped(out, labels[i].value, true);
    out += '"';
  }
  out += '}';
}

}  // namespace fathomly::prom
