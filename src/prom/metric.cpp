#include "prom/metric.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "prom/quote.h"
#include "utils/utf8.h"

namespace fathomly::prom {

prometheus::MetricType ToMetricType(ValueType type) {
  switch (type) {
    case ValueType::kCounter:
      return prometheus::MetricType::Counter;
    case ValueType::kGauge:
      return prometheus::MetricType::Gauge;
    case ValueType::kUntyped:
      break;
  }
  return prometheus::MetricType::Untyped;
}

Metric::Metric(DescPtr desc, ValueType type, double value, std::vector<std::string> label_values)
    : desc_(std::move(desc)), type_(type), value_(value), label_values_(std::move(label_values)) {}

prometheus::ClientMetric Metric::ToClientMetric() const {
  prometheus::ClientMetric sample;
  sample.label.reserve(label_values_.size());
  for (std::size_t i = 0; i < label_values_.size(); ++i) {
    sample.label.push_back({desc_->variable_labels[i], label_values_[i]});
  }
  std::sort(sample.label.begin(), sample.label.end());
  switch (type_) {
    case ValueType::kCounter:
      sample.counter.value = value_;
      break;
    case ValueType::kGauge:
      sample.gauge.value = value_;
      break;
    case ValueType::kUntyped:
      sample.untyped.value = value_;
      break;
  }
  return sample;
}

Result<Metric> NewConstMetric(DescPtr desc, ValueType type, double value,
                              std::vector<std::string> label_values) {
  if (!desc) return Error{"no descriptor given"};
  if (desc->error) {
    return Error{fmt::format("descriptor {} is invalid: {}", desc->String(), desc->error->what())};
  }
  if (label_values.size() != desc->variable_labels.size()) {
    return Error{
        fmt::format("inconsistent label cardinality: expected {} label values but got {} for {}",
                    desc->variable_labels.size(), label_values.size(), desc->String())};
  }
  for (const auto& label_value : label_values) {
    if (!utils::IsValidUTF8(label_value)) {
      return Error{fmt::format("label value {} is not valid UTF-8 for {}", QuoteText(label_value),
                               desc->String())};
    }
  }
  return Metric(std::move(desc), type, value, std::move(label_values));
}

}  // namespace fathomly::prom
