#include "prom/registry.h"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <unordered_set>
#include <utility>

#include "prom/metric_type.h"
#include "prom/quote.h"

namespace fathomly::prom {
namespace {

// Builds one scrape's families from the samples as collectors hand them over
// and records every check that fails.
class ScrapeBuilder {
 public:
  explicit ScrapeBuilder(const std::map<std::string, DescPtr>& registered)
      : registered_(registered) {}

  void Add(Result<Metric> result, bool checked) {
    if (!result) {
      errors_.push_back("error collecting metric: " + result.error().what());
      return;
    }
    const Metric& metric = result.value();
    const Desc& desc = *metric.desc();
    prometheus::ClientMetric sample = metric.ToClientMetric();
    const prometheus::MetricType type = ToMetricType(metric.type());
    // Only error texts need the sample's text form.
    const auto text = [&] { return CompactMetricText(sample, type); };

    if (checked) {
      const auto found = registered_.find(desc.fq_name);
      if (found == registered_.end()) {
        errors_.push_back(fmt::format("collected metric {} {} with unregistered descriptor {}",
                                      desc.String(), text(), desc.String()));
        return;
      }
      if (found->second != metric.desc() && !SameShape(*found->second, desc)) {
        errors_.push_back(fmt::format("collected metric {} {} is inconsistent with descriptor {}",
                                      desc.String(), text(), found->second->String()));
        return;
      }
    }

    auto [entry, created] = families_.try_emplace(desc.fq_name);
    prometheus::MetricFamily& family = entry->second;
    if (created) {
      family.name = desc.fq_name;
      family.help = desc.help;
      family.type = type;
    } else if (family.help != desc.help) {
      errors_.push_back(fmt::format("collected metric {} {} has help {} but should have {}",
                                    desc.fq_name, text(), QuoteText(desc.help),
                                    QuoteText(family.help)));
      return;
    } else if (family.type != type) {
      errors_.push_back(fmt::format("collected metric {} {} should be a {}", desc.fq_name, text(),
                                    ProtoTypeName(family.type)));
      return;
    }

    if (!series_.insert(SeriesKey(desc.fq_name, sample)).second) {
      errors_.push_back(fmt::format(
          "collected metric {} {{ {}}} was collected before with the same name and label values",
          QuoteText(desc.fq_name), text()));
      return;
    }
    family.metric.push_back(std::move(sample));
  }

  Result<std::vector<prometheus::MetricFamily>> Finish() && {
    if (errors_.size() == 1) return Error{errors_.front()};
    if (!errors_.empty()) {
      std::string message = fmt::format("{} error(s) occurred:", errors_.size());
      for (const auto& error : errors_) message += "\n* " + error;
      return Error{std::move(message)};
    }
    std::vector<prometheus::MetricFamily> sorted;
    sorted.reserve(families_.size());
    for (auto& [name, family] : families_) {  // the map keeps names sorted
      SortSamples(family.metric);
      sorted.push_back(std::move(family));
    }
    return sorted;
  }

 private:
  // Name and label pairs, separated by a byte that valid UTF-8 never holds.
  static std::string SeriesKey(const std::string& name, const prometheus::ClientMetric& sample) {
    std::string key = name;
    for (const auto& label : sample.label) {
      key += '\xff';
      key += label.name;
      key += '\xff';
      key += label.value;
    }
    return key;
  }

  // By label values in label-name order; fewer labels first when samples of
  // an unchecked collector disagree in their label names.
  static void SortSamples(std::vector<prometheus::ClientMetric>& samples) {
    std::stable_sort(samples.begin(), samples.end(),
                     [](const prometheus::ClientMetric& a, const prometheus::ClientMetric& b) {
                       if (a.label.size() != b.label.size()) return a.label.size() < b.label.size();
                       for (std::size_t i = 0; i < a.label.size(); ++i) {
                         if (a.label[i].value != b.label[i].value) {
                           return a.label[i].value < b.label[i].value;
                         }
                       }
                       return a.timestamp_ms < b.timestamp_ms;
                     });
  }

  const std::map<std::string, DescPtr>& registered_;
  std::map<std::string, prometheus::MetricFamily> families_;
  std::unordered_set<std::string> series_;
  std::vector<std::string> errors_;
};

}  // namespace

Status Registry::Register(std::shared_ptr<Collector> collector) {
  auto added = Add(std::move(collector));
  if (!added) return added.error();
  if (!added->is_new) return Error{"duplicate metrics collector registration attempted"};
  return {};
}

Result<std::shared_ptr<Collector>> Registry::RegisterOrExisting(
    std::shared_ptr<Collector> collector) {
  auto added = Add(std::move(collector));
  if (!added) return added.error();
  return std::move(added->collector);
}

Result<Registry::Added> Registry::Add(std::shared_ptr<Collector> collector) {
  if (!collector) return Error{"no collector given"};
  // Asked before taking the lock: a collector's own code never runs under it.
  std::vector<DescPtr> descs;
  collector->Describe([&descs](DescPtr desc) { descs.push_back(std::move(desc)); });

  std::map<std::string, DescPtr> new_descs;
  for (const auto& desc : descs) {
    if (!desc) return Error{"collector described a missing descriptor"};
    if (desc->error) {
      return Error{
          fmt::format("descriptor {} is invalid: {}", desc->String(), desc->error->what())};
    }
    // Describing the same descriptor twice is harmless; two different shapes
    // under one name are not.
    const auto [seen, inserted] = new_descs.try_emplace(desc->fq_name, desc);
    if (!inserted && !SameShape(*seen->second, *desc)) {
      return Error{fmt::format(
          "descriptors reported by collector have inconsistent label names or help strings for "
          "the same fully-qualified name, offending descriptor: {}",
          desc->String())};
    }
  }
  std::set<std::string> names;
  for (const auto& [name, desc] : new_descs) names.insert(name);

  std::unique_lock lock(mutex_);
  bool clashes = false;
  for (const auto& [name, desc] : new_descs) {
    const auto existing = descs_by_name_.find(name);
    if (existing == descs_by_name_.end()) continue;
    if (!SameShape(*existing->second, *desc)) {
      return Error{fmt::format(
          "a previously registered descriptor with the same fully-qualified name as {} has "
          "different label names or a different help string",
          desc->String())};
    }
    clashes = true;
  }
  if (clashes) {
    for (const auto& entry : collectors_) {
      if (entry.desc_names == names) return Added{entry.collector, false};
    }
    for (const auto& [name, desc] : new_descs) {
      if (descs_by_name_.contains(name)) {
        return Error{fmt::format(
            "descriptor {} already exists with the same fully-qualified name and const label "
            "values",
            desc->String())};
      }
    }
  }
  descs_by_name_.insert(new_descs.begin(), new_descs.end());
  collectors_.push_back({collector, std::move(names)});
  return Added{std::move(collector), true};
}

Result<std::vector<prometheus::MetricFamily>> Registry::Gather() const {
  std::vector<Entry> collectors;
  std::map<std::string, DescPtr> registered;
  {
    std::shared_lock lock(mutex_);
    collectors = collectors_;
    registered = descs_by_name_;
  }
  ScrapeBuilder builder(registered);
  for (const auto& entry : collectors) {
    const bool checked = !entry.desc_names.empty();
    entry.collector->Collect(
        [&builder, checked](Result<Metric> metric) { builder.Add(std::move(metric), checked); });
  }
  return std::move(builder).Finish();
}

}  // namespace fathomly::prom
