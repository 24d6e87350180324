#pragma once
// A registry of collectors. Each server owns one; there is no process-wide
// default. Registration asks the collector for its descriptors once and
// refuses descriptors that are invalid or clash with those already
// registered. Gathering asks every collector for its samples and makes the
// checks of a Prometheus client library:
//   - each sample's descriptor must have been registered (unless its
//     collector described nothing) and agree in help text and type with the
//     other samples of its name;
//   - a sample whose name and label values repeat an earlier one of the same
//     scrape fails the scrape ("... was collected before with the same name
//     and label values");
//   - a sample that could not be built (for instance a label value that is
//     not valid UTF-8) fails the scrape.
// Families come out sorted by name and samples by label values; a descriptor
// without samples in this scrape gives no family at all.
//
// Thread safety: registration and gathering may run on any threads at once.
// The registry's lock only guards its list of collectors; it is not held
// while collectors run, so overlapping scrapes collect concurrently.

#include <map>
#include <memory>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

#include "prom/collector.h"
#include "prom/gatherer.h"
#include "utils/result.h"

namespace fathomly::prom {

class Registry : public Gatherer {
 public:
  Registry() = default;
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // Registers the collector. A collector whose descriptors are exactly those
  // of one already registered is refused with
  // "duplicate metrics collector registration attempted".
  Status Register(std::shared_ptr<Collector> collector);

  // As Register, except that when a collector with exactly the same
  // descriptor names is already registered, that collector is returned
  // instead of an error. Handlers built per request use this to share one
  // instance of their own metrics.
  Result<std::shared_ptr<Collector>> RegisterOrExisting(std::shared_ptr<Collector> collector);

  Result<std::vector<prometheus::MetricFamily>> Gather() const override;

 private:
  struct Added {
    std::shared_ptr<Collector> collector;  // the one now in the registry
    bool is_new = false;                   // false: an equal one was there before
  };
  Result<Added> Add(std::shared_ptr<Collector> collector);

  struct Entry {
    std::shared_ptr<Collector> collector;
    std::set<std::string> desc_names;  // empty for an unchecked collector
  };

  mutable std::shared_mutex mutex_;
  std::vector<Entry> collectors_;
  std::map<std::string, DescPtr> descs_by_name_;
};

}  // namespace fathomly::prom
