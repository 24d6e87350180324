#pragma once
// One sample as a collector hands it to the registry: a descriptor, the value
// type, the value and one value per variable label of the descriptor. Samples
// are built fresh on every scrape with NewConstMetric:
//
//   sink(prom::NewConstMetric(devices_desc_, prom::ValueType::kGauge, row.queries,
//                             {profile_, row.id, row.name}));
//
// NewConstMetric refuses a descriptor that carries an error, a count of label
// values that differs from the descriptor's label names, and a label value
// that is not valid UTF-8; the refusal is handed to the sink like a sample and
// fails the scrape.

#include <prometheus/client_metric.h>
#include <prometheus/metric_type.h>

#include <string>
#include <vector>

#include "prom/desc.h"
#include "utils/result.h"

namespace fathomly::prom {

enum class ValueType { kCounter, kGauge, kUntyped };

prometheus::MetricType ToMetricType(ValueType type);

class Metric {
 public:
  const DescPtr& desc() const { return desc_; }
  ValueType type() const { return type_; }
  double value() const { return value_; }
  const std::vector<std::string>& label_values() const { return label_values_; }

  // The sample in the client data model: label pairs sorted by label name,
  // the value in the field of its type. The rvalue form moves the label
  // values instead of copying them.
  prometheus::ClientMetric ToClientMetric() const&;
  prometheus::ClientMetric ToClientMetric() &&;

 private:
  friend Result<Metric> NewConstMetric(DescPtr, ValueType, double, std::vector<std::string>);
  Metric(DescPtr desc, ValueType type, double value, std::vector<std::string> label_values);

  DescPtr desc_;
  ValueType type_;
  double value_;
  std::vector<std::string> label_values_;
};

Result<Metric> NewConstMetric(DescPtr desc, ValueType type, double value,
                              std::vector<std::string> label_values);

}  // namespace fathomly::prom
