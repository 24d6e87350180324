#pragma once
// The protocol-buffer expositions of io.prometheus.client.MetricFamily
// (metrics.proto). The delimited form is what scrapers negotiate: each family
// is one message preceded by its length as a base-128 varint. The two text
// forms are the protobuf text format, one family after another, offered for
// scrapers that ask for them by name.
//
// Written by hand rather than through generated code: the messages are five
// small ones that never change, and the protobuf runtime would be the
// largest library in the process.

#include <prometheus/metric_family.h>

#include <string>
#include <vector>

#include "utils/result.h"

namespace fathomly::prom {

// Appends the families to `out`; on error `out` may hold part of them.
Status WriteDelimitedProtobuf(const std::vector<prometheus::MetricFamily>& families,
                              std::string& out);
// Multi-line protobuf text format, families one after another.
Status WriteProtoText(const std::vector<prometheus::MetricFamily>& families, std::string& out);
// One line of protobuf text format per family.
Status WriteProtoCompactText(const std::vector<prometheus::MetricFamily>& families,
                             std::string& out);

}  // namespace fathomly::prom
