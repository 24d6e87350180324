#pragma once
// Small collectors for the tests: they show how a collector is written and
// give each test the samples it needs.

#include <string>
#include <utility>
#include <vector>

#include "prom/collector.h"

namespace fathomly::prom::testing {

// One sample to hand over: label values in the descriptor's label order.
struct Row {
  std::vector<std::string> label_values;
  double value = 0;
};

// One metric of a TableCollector: its descriptor, value type and rows.
struct TableMetric {
  DescPtr desc;
  ValueType type = ValueType::kGauge;
  std::vector<Row> rows = {};
};

// Describes every descriptor and hands over every row, in table order.
class TableCollector : public Collector {
 public:
  explicit TableCollector(std::vector<TableMetric> metrics) : metrics_(std::move(metrics)) {}

  void Describe(const DescSink& sink) const override {
    for (const auto& metric : metrics_) sink(metric.desc);
  }
  void Collect(const MetricSink& sink) const override {
    for (const auto& metric : metrics_) {
      for (const auto& row : metric.rows) {
        sink(NewConstMetric(metric.desc, metric.type, row.value, row.label_values));
      }
    }
  }

 private:
  std::vector<TableMetric> metrics_;
};

// A collector in the shape of the exporter's own: an up gauge and a gauge
// per device, with a shared first label. Rows are handed over in the order
// given, deliberately unsorted in the fixtures.
class DeviceCollector : public Collector {
 public:
  struct Device {
    std::string id;
    std::string name;
    double queries = 0;
  };

  DeviceCollector(std::string profile, std::vector<Device> devices)
      : profile_(std::move(profile)), devices_(std::move(devices)) {}

  void Describe(const DescSink& sink) const override {
    sink(up_);
    sink(device_queries_);
  }
  void Collect(const MetricSink& sink) const override {
    sink(NewConstMetric(up_, ValueType::kGauge, 1, {}));
    for (const auto& device : devices_) {
      sink(NewConstMetric(device_queries_, ValueType::kGauge, device.queries,
                          {profile_, device.id, device.name}));
    }
  }

 private:
  DescPtr up_ = NewDesc(BuildFQName("nextdns", "", "up"), "Was the last scrape successful.", {});
  DescPtr device_queries_ = NewDesc(BuildFQName("nextdns", "", "device_queries"),
                                    "Number of queries per device.", {"profile", "id", "name"});
  std::string profile_;
  std::vector<Device> devices_;
};

}  // namespace fathomly::prom::testing
