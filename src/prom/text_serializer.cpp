/*
 * Writes each family as a HELP line, a TYPE line and one line per sample, in the order given. The
 * family's type decides which value field of the samples is printed.
 */
#include "prom/text_serializer.h"

#include <fmt/format.h>

#include "prom/family_check.h"
#include "prom/float_format.h"
#include "prom/metric_type.h"
#include "prom/sample_value.h"
#include "prom/text_escape.h"

namespace fathomly::prom {
Status WriteText(const std::vector<prometheus::MetricFamily>& families, std::string& out) {
  for (const auto& family : families) {
    // Checked before the family's first byte is written: if the third family fails, out holds the
    // first two complete.
    if (auto checked = CheckFamily(family); !checked) return checked;
    out += "# HELP ";
    out += family.name;
    out += ' ';
    AppendEscaped(out, family.help, false);
    out += "\n# TYPE ";
    out += family.name;
    out += ' ';
    out += TextTypeName(family.type);
    out += '\n';
    for (const auto& sample : family.metric) {
      out += family.name;
      AppendLabels(out, sample.label);
      out += ' ';
      AppendTextFloat(out, SampleValue(sample, family.type));
      if (sample.timestamp_ms != 0)
        fmt::format_to(std::back_inserter(out), " {}", sample.timestamp_ms);
      out += '\n';
    }
  }
  return {};
}

}  // namespace fathomly::prom
