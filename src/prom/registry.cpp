/*
 * Keeps a list of collectors with the descriptors they reported, and turns one scrape of them into
 * sorted metric families or a single combined error. Register and RegisterOrExisting both go
 * through Add, which validates a collector's descriptors before taking the lock and changes the
 * registry only once its checks have passed. Gather copies the collectors and descriptors under a
 * shared lock, releases it, and feeds each sample to a ScrapeBuilder. The builder checks samples
 * one by one as they arrive; Finish then looks for repeated series, sorts, and returns the
 * families only if nothing failed.
 */
#include "prom/registry.h"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <numeric>
#include <utility>

#include "prom/metric_type.h"
#include "prom/quote.h"

namespace fathomly::prom {
namespace {

// Builds one scrape's families from the samples as collectors hand them over
// and records every check that fails. Repeated series are found once all
// samples are in, by sorting each family, which the output needs anyway;
// the errors still come out in the order their samples were collected.
class ScrapeBuilder {
 public:
  explicit ScrapeBuilder(const std::map<std::string, DescPtr>& registered)
      : registered_(registered) {}

  void Add(Result<Metric> result, bool checked) {
    // Counted for failed samples too, so that the number gives each error its place in the final
    // message.
    const std::size_t sequence = collected_++;
    if (!result) {
      Fail(sequence, "error collecting metric: " + result.error().what());
      return;
    }
    const DescPtr desc_ptr = result.value().desc();
    const Desc& desc = *desc_ptr;
    const prometheus::MetricType type = ToMetricType(result.value().type());
    prometheus::ClientMetric sample = std::move(result).value().ToClientMetric();
    // Only error texts need the sample's text form.
    const auto text = [&] { return CompactMetricText(sample, type); };

    if (checked) {
      const auto found = registered_.find(desc.fq_name);
      if (found == registered_.end()) {
        Fail(sequence, fmt::format("collected metric {} {} with unregistered descriptor {}",
                                   desc.String(), text(), desc.String()));
        return;
      }
      // The same descriptor object needs no comparison; a different one passes if its shape
      // matches the registered one.
      if (found->second != desc_ptr && !SameShape(*found->second, desc)) {
        Fail(sequence, fmt::format("collected metric {} {} is inconsistent with descriptor {}",
                                   desc.String(), text(), found->second->String()));
        return;
      }
    }

    // Reached only after the checks above, so a rejected sample leaves no empty family behind. The
    // first accepted sample of a name sets the help and type that later ones must match.
    auto [entry, created] = families_.try_emplace(desc.fq_name);
    prometheus::MetricFamily& family = entry->second.family;
    if (created) {
      family.name = desc.fq_name;
      family.help = desc.help;
      family.type = type;
    } else if (family.help != desc.help) {
      Fail(sequence,
           fmt::format("collected metric {} {} has help {} but should have {}", desc.fq_name,
                       text(), QuoteText(desc.help), QuoteText(family.help)));
      return;
    } else if (family.type != type) {
      Fail(sequence, fmt::format("collected metric {} {} should be a {}", desc.fq_name, text(),
                                 ProtoTypeName(family.type)));
      return;
    }
    family.metric.push_back(std::move(sample));
    // Kept in step with family.metric: both grow together, so one index serves both.
    entry->second.sequence.push_back(sequence);
  }

  Result<std::vector<prometheus::MetricFamily>> Finish() && {
    std::vector<prometheus::MetricFamily> sorted;
    sorted.reserve(families_.size());
    for (auto& [name, family] : families_) {  // the map keeps names sorted
      const std::vector<std::size_t> order = SampleOrder(family.family.metric);
      // Must come before Reordered, which moves the samples out from under the positions in order.
      // Once an error exists no more output is built, but the loop goes on so that repeats in
      // later families are reported as well.
      FailRepeatedSeries(family, order);
      if (errors_.empty()) sorted.push_back(Reordered(std::move(family.family), order));
    }
    if (errors_.empty()) return sorted;
    // Repeats were appended family by family after the errors from Add. If sample 5 is a repeat in
    // family a and sample 2 one in family b, sorting puts 2 before 5.
    std::stable_sort(errors_.begin(), errors_.end(),
                     [](const Failure& a, const Failure& b) { return a.sequence < b.sequence; });
    if (errors_.size() == 1) return Error{errors_.front().text};
    std::string message = fmt::format("{} error(s) occurred:", errors_.size());
    for (const auto& error : errors_) message += "\n* " + error.text;
    return Error{std::move(message)};
  }

 private:
  struct Family {
    prometheus::MetricFamily family;
    std::vector<std::size_t> sequence;  // when each of family.metric was collected
  };
  struct Failure {
    std::size_t sequence;  // of the sample it is about
    std::string text;
  };

  void Fail(std::size_t sequence, std::string text) {
    errors_.push_back({sequence, std::move(text)});
  }

  // The samples' positions by label values in label-name order; fewer labels
  // first when samples of an unchecked collector disagree in their label
  // names, then by those names, so that samples of one series are next to
  // each other, in the order they were collected.
  static std::vector<std::size_t> SampleOrder(
      const std::vector<prometheus::ClientMetric>& samples) {
    std::vector<std::size_t> order(samples.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::sort(order.begin(), order.end(), [&samples](std::size_t a, std::size_t b) {
      const auto& x = samples[a].label;
      const auto& y = samples[b].label;
      if (x.size() != y.size()) return x.size() < y.size();
      for (std::size_t i = 0; i < x.size(); ++i) {
        if (x[i].value != y[i].value) return x[i].value < y[i].value;
      }
      // Without the names, samples {a="1"}, {b="1"}, {a="1"} with equal timestamps would stay in
      // collection order, so the two equal ones would not be neighbours and FailRepeatedSeries
      // would miss them.
      for (std::size_t i = 0; i < x.size(); ++i) {
        if (x[i].name != y[i].name) return x[i].name < y[i].name;
      }
      if (samples[a].timestamp_ms != samples[b].timestamp_ms) {
        return samples[a].timestamp_ms < samples[b].timestamp_ms;
      }
      // Makes the order total, so std::sort gives one definite result although it is not stable.
      return a < b;
    });
    return order;
  }

  // Every sample whose name and label pairs repeat one collected before it.
  void FailRepeatedSeries(const Family& family, const std::vector<std::size_t>& order) {
    const auto& samples = family.family.metric;
    for (std::size_t k = 1; k < order.size(); ++k) {
      const prometheus::ClientMetric& sample = samples[order[k]];
      // Compares labels only, so a different timestamp does not make a series distinct. Three
      // copies of one series give two errors.
      if (sample.label != samples[order[k - 1]].label) continue;
      Fail(family.sequence[order[k]],
           fmt::format("collected metric {} {{ {}}} was collected before with the same name and "
                       "label values",
                       QuoteText(family.family.name),
                       CompactMetricText(sample, family.family.type)));
    }
  }

  static prometheus::MetricFamily Reordered(prometheus::MetricFamily family,
                                            const std::vector<std::size_t>& order) {
    std::vector<prometheus::ClientMetric> samples;
    samples.reserve(order.size());
    for (const std::size_t i : order) samples.push_back(std::move(family.metric[i]));
    family.metric = std::move(samples);
    return family;
  }

  // Refers to the caller's map, which has to outlive the builder.
  const std::map<std::string, DescPtr>& registered_;
  std::map<std::string, Family> families_;
  std::vector<Failure> errors_;
  std::size_t collected_ = 0;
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

  // Held from the name checks through the insertion; otherwise two threads could both find a name
  // free and both register it.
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
      // Comparing names is enough here, because the loop above has already matched the shapes.
      // With {a, b} registered by one collector, a new {a, b} yields that collector, while {a} or
      // {a, c} falls through to the error below.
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
  // No name is taken at this point. A collector that described nothing also arrives here and is
  // stored with an empty name set, so registering it twice makes two entries.
  descs_by_name_.insert(new_descs.begin(), new_descs.end());
  collectors_.push_back({collector, std::move(names)});
  return Added{std::move(collector), true};
}

Result<std::vector<prometheus::MetricFamily>> Registry::Gather() const {
  std::vector<Entry> collectors;
  std::map<std::string, DescPtr> registered;
  {
    std::shared_lock lock(mutex_);
    // Both are copied under one lock so that they agree: a collector in the list without its
    // descriptors in the map would have its samples refused as unregistered. The copied pointers
    // keep the collectors alive while they run.
    collectors = collectors_;
    registered = descs_by_name_;
  }
  ScrapeBuilder builder(registered);
  for (const auto& entry : collectors) {
    const bool checked = !entry.desc_names.empty();
    // The callback refers to the local builder, which has no lock, so a collector must call it
    // from one thread at a time and only before Collect returns.
    entry.collector->Collect(
        [&builder, checked](Result<Metric> metric) { builder.Add(std::move(metric), checked); });
  }
  return std::move(builder).Finish();
}

}  // namespace fathomly::prom
