/*
 * Writes each family as a HELP line, a TYPE line and its samples, then closes the exposition with
 * the EOF line. A family is checked before any of it is written, so on failure out holds the whole
 * families before it and no EOF line.
 */
#include "prom/openmetrics_serializer.h"

#include <string_view>

#include "prom/family_check.h"
#include "prom/float_format.h"
#include "prom/metric_type.h"
#include "prom/sample_value.h"
#include "prom/text_escape.h"

namespace fathomly::prom {
namespace {

constexpr std::string_view kTotalSuffix = "_total";

void WriteFamily(const prometheus::MetricFamily& family, std::string& out) {
  const bool counter = family.type == prometheus::MetricType::Counter;
  std::string_view name = family.name;
  // A counter comes out the same with or without the suffix: "hits" and "hits_total" are both
  // announced as hits and sampled as hits_total.
  if (counter && name.ends_with(kTotalSuffix)) name.remove_suffix(kTotalSuffix.size());

  out += "# HELP ";
  out += name;
  out += ' ';
  AppendEscaped(out, family.help, true);
  out += "\n# TYPE ";
  out += name;
  out += ' ';
  out += OpenMetricsTypeName(family.type);
  out += '\n';
  for (const auto& sample : family.metric) {
    out += name;
    if (counter) out += kTotalSuffix;
    AppendLabels(out, sample.label);
    out += ' ';
    AppendOpenMetricsFloat(out, SampleValue(sample, family.type));
    // 0 means no timestamp; other values are milliseconds and go out in seconds, 1500 becoming
    // 1.5.
    if (sample.timestamp_ms != 0) {
      out += ' ';
      AppendOpenMetricsFloat(out, static_cast<double>(sample.timestamp_ms) / 1000.0);
    }
    out += '\n';
  }
}

}  // namespace

Status WriteOpenMetrics(const std::vector<prometheus::MetricFamily>& families, std::string& out) {
  for (const auto& family : families) {
    if (auto checked = CheckFamily(family); !checked) return checked;
    WriteFamily(family, out);
  }
  out += "# EOF\n";
  return {};
}

}  // namespace fathomly::prom
