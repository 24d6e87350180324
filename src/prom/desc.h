#pragma once
// Descriptor of one metric: its fully qualified name, its help text and the
// names of its variable labels. A collector builds its descriptors once, when
// it is created, and hands the same ones to the registry at registration and
// to every sample it builds (NewConstMetric).
//
//   auto up = prom::NewDesc(prom::BuildFQName("nextdns", "", "up"),
//                           "Was the last scrape successful.", {});
//
// NewDesc never fails: a descriptor with an invalid name, label name or help
// text carries its error, and the registry refuses it at registration.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "utils/result.h"

namespace fathomly::prom {

struct Desc {
  std::string fq_name;
  std::string help;
  std::vector<std::string> variable_labels;  // in the order label values are given
  // Positions in variable_labels in the order of the label names, which is
  // the order a sample's labels are written in; worked out once here rather
  // than sorted again for every sample.
  std::vector<std::size_t> label_order;
  std::optional<Error> error;  // set when the descriptor is unusable

  // Readable form for error texts:
  // Desc{fqName: "x", help: "y", constLabels: {}, variableLabels: [a b]}
  std::string String() const;
};

using DescPtr = std::shared_ptr<const Desc>;

// Joins the non-empty parts with "_": ("nextdns", "", "up") gives "nextdns_up".
std::string BuildFQName(const std::string& name_space, const std::string& subsystem,
                        const std::string& name);

DescPtr NewDesc(std::string fq_name, std::string help, std::vector<std::string> variable_labels);

// True when both describe the same metric shape: same name, same help text
// and the same set of label names (in any order).
bool SameShape(const Desc& a, const Desc& b);

}  // namespace fathomly::prom
