#pragma once
// The collector interface of the registry, in the usual exporter shape:
//
//   class UpCollector : public prom::Collector {
//    public:
//     void Describe(const prom::DescSink& sink) const override { sink(up_); }
//     void Collect(const prom::MetricSink& sink) const override {
//       sink(prom::NewConstMetric(up_, prom::ValueType::kGauge, 1, {}));
//     }
//    private:
//     prom::DescPtr up_ = prom::NewDesc("nextdns_up", "Was the last scrape successful.", {});
//   };
//
// Describe is asked once, when the collector is registered; it hands every
// descriptor the collector will ever use. Collect is asked on every scrape and
// hands this scrape's samples one at a time; several scrapes may call it at
// the same moment from different threads, so it must not change the
// collector. A collector that describes nothing is "unchecked": its samples
// skip the check that their descriptor was registered.

#include <functional>

#include "prom/desc.h"
#include "prom/metric.h"
#include "utils/result.h"

namespace fathomly::prom {

using DescSink = std::function<void(DescPtr)>;
// Takes a sample, or the error of a sample that could not be built (which
// fails the scrape).
using MetricSink = std::function<void(Result<Metric>)>;

class Collector {
 public:
  virtual ~Collector() = default;

  virtual void Describe(const DescSink& sink) const = 0;
  virtual void Collect(const MetricSink& sink) const = 0;
};

}  // namespace fathomly::prom
