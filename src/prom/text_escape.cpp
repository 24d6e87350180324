/*
 * Escapes strings for the text formats and writes label sets with them; AppendLabels passes every
 * value through AppendEscaped with quote escaping on, while names go out as they are.
 */
#include "prom/text_escape.h"

namespace fathomly::prom {

void AppendEscaped(std::string& out, std::string_view text, bool escape_quote) {
  // Most texts need no escaping: three vectorised scans decide that quickly.
  const bool plain = text.find('\\') == std::string_view::npos &&
                     text.find('\n') == std::string_view::npos &&
                     (!escape_quote || text.find('"') == std::string_view::npos);
  if (plain) {
    out += text;
    return;
  }
  // Copies the runs between special characters whole.
  std::size_t run_start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '\\' && c != '\n' && (c != '"' || !escape_quote)) continue;
    // run_start is the first byte not yet written. For a"b with quotes escaped, i = 1 copies a,
    // adds \" and moves run_start to 2; the append after the loop then writes b.
    out.append(text.data() + run_start, i - run_start);
    out += c == '\\' ? "\\\\" : c == '\n' ? "\\n" : "\\\"";
    run_start = i + 1;
  }
  out.append(text.data() + run_start, text.size() - run_start);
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
