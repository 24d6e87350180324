/*
 * Builds samples and turns them into the client library's data model. The constructor is private
 * and checks nothing, so NewConstMetric tests the descriptor and the label values before it calls
 * it. ToClientMetric relies on those tests: it dereferences the descriptor and indexes the label
 * values without looking. Its two forms share BuildClientMetric and differ only in how a label
 * value is taken.
 */
#include "prom/metric.h"

#include <fmt/format.h>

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

namespace {

// label_values already in the descriptor's label order, each taken with
// take_value (a copy or a move).
template <typename TakeValue>
prometheus::ClientMetric BuildClientMetric(const Desc& desc, ValueType type, double value,
                                           TakeValue take_value) {
  prometheus::ClientMetric sample;
  sample.label.reserve(desc.label_order.size());
  // label_order holds indexes into variable_labels: with labels {profile, id} and order {1, 0} the
  // id pair comes first. An index named twice would find its value already moved out in the rvalue
  // form.
  for (const std::size_t i : desc.label_order) {
    sample.label.push_back({desc.variable_labels[i], take_value(i)});
  }
  // Only the field of the given type is set. The sample does not record which one, so a reader
  // needs the family's type.
  switch (type) {
    case ValueType::kCounter:
      sample.counter.value = value;
      break;
    case ValueType::kGauge:
      sample.gauge.value = value;
      break;
    case ValueType::kUntyped:
      sample.untyped.value = value;
      break;
  }
  return sample;
}

}  // namespace

prometheus::ClientMetric Metric::ToClientMetric() const& {
  return BuildClientMetric(*desc_, type_, value_,
                           [this](std::size_t i) -> std::string { return label_values_[i]; });
}

// Leaves moved-from strings in label_values_, so the Metric is not to be converted again.
prometheus::ClientMetric Metric::ToClientMetric() && {
  return BuildClientMetric(*desc_, type_, value_, [this](std::size_t i) -> std::string {
    return std::move(label_values_[i]);
  });
}

Result<Metric> NewConstMetric(DescPtr desc, ValueType type, double value,
                              std::vector<std::string> label_values) {
  if (!desc) return Error{"no descriptor given"};
  if (desc->error) {
    return Error{fmt::format("descriptor {} is invalid: {}", desc->String(), desc->error->what())};
  }
  // Makes every index that is valid for variable_labels valid for label_values too, which
  // ToClientMetric needs.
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
  // The descriptor is moved only here, after the last message that reads it.
  return Metric(std::move(desc), type, value, std::move(label_values));
}

}  // namespace fathomly::prom
