/*
 * Builds metric descriptors, checks them and compares them. NewDesc fills in the names first,
 * because both the label order and the check are worked out from the finished fields. A failed
 * check is stored in the descriptor instead of being thrown, and callers get a pointer to const,
 * so the stored order and error keep matching the names.
 */
#include "prom/desc.h"

#include <fmt/format.h>

#include <algorithm>
#include <numeric>
#include <set>
#include <utility>

#include "prom/names.h"
#include "prom/quote.h"
#include "utils/utf8.h"

namespace fathomly::prom {
namespace {

// Reports the first problem only, looking at the name, then the help text, then the labels in
// their given order.
std::optional<Error> CheckDesc(const Desc& desc) {
  if (!IsValidMetricName(desc.fq_name)) {
    return Error{fmt::format("{} is not a valid metric name", QuoteText(desc.fq_name))};
  }
  if (!utils::IsValidUTF8(desc.help)) return Error{"help text is not valid UTF-8"};
  std::set<std::string> seen;
  for (const auto& label : desc.variable_labels) {
    if (!IsValidLabelName(label)) {
      return Error{fmt::format("{} is not a valid label name for metric {}", QuoteText(label),
                               QuoteText(desc.fq_name))};
    }
    if (!seen.insert(label).second) {
      return Error{fmt::format("duplicate label names in metric {}", QuoteText(desc.fq_name))};
    }
  }
  return std::nullopt;
}

// Works on a copy: the original order must stay, as label values are matched to names by position.
std::vector<std::string> Sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

// Sorts positions instead of names: {"b", "c", "a"} gives {2, 0, 1}. Equal names may land either
// way round, but CheckDesc marks such a descriptor as unusable.
std::vector<std::size_t> NameOrder(const std::vector<std::string>& names) {
  std::vector<std::size_t> order(names.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(),
            [&names](std::size_t a, std::size_t b) { return names[a] < names[b]; });
  return order;
}

}  // namespace

std::string Desc::String() const {
  return fmt::format("Desc{{fqName: {}, help: {}, constLabels: {{}}, variableLabels: [{}]}}",
                     QuoteText(fq_name), QuoteText(help), fmt::join(variable_labels, " "));
}

std::string BuildFQName(const std::string& name_space, const std::string& subsystem,
                        const std::string& name) {
  std::string fq_name;
  for (const std::string* part : {&name_space, &subsystem, &name}) {
    if (part->empty()) continue;
    // The separator depends on what is already written, so empty leading parts leave no stray "_":
    // ("", "", "up") gives "up".
    if (!fq_name.empty()) fq_name += '_';
    fq_name += *part;
  }
  return fq_name;
}

DescPtr NewDesc(std::string fq_name, std::string help, std::vector<std::string> variable_labels) {
  auto desc = std::make_shared<Desc>();
  desc->fq_name = std::move(fq_name);
  desc->help = std::move(help);
  desc->variable_labels = std::move(variable_labels);
  desc->label_order = NameOrder(desc->variable_labels);
  desc->error = CheckDesc(*desc);
  return desc;
}

// Repeated names count in the comparison: {"a", "a"} differs from {"a"}. The stored errors are not
// compared.
bool SameShape(const Desc& a, const Desc& b) {
  return a.fq_name == b.fq_name && a.help == b.help &&
         Sorted(a.variable_labels) == Sorted(b.variable_labels);
}

}  // namespace fathomly::prom
