/*
 * Exercises Registry from registration to the gathered families, using small collectors with fixed
 * samples. Register asks a collector for its descriptors and refuses those that clash with earlier
 * ones; Gather then runs the collectors, checks their samples against those descriptors and
 * returns sorted families or one error that lists all problems. The tests follow that path:
 * ordering, bad samples, refused registrations, and finally gathers that run beside each other or
 * beside a registration. Each test builds its own registry, so nothing carries over between them.
 */
#include "prom/registry.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "prom/text_serializer.h"
#include "test_collectors.h"

namespace fathomly::prom {
namespace {

using testing::DeviceCollector;
using testing::Row;
using testing::TableCollector;
using testing::TableMetric;

std::string GatherText(const Registry& registry) {
  auto families = registry.Gather();
  EXPECT_TRUE(families) << families.error().what();
  // The EXPECT above only records a failure, so this return keeps value() from being called on an
  // error. The caller then compares against an empty string and fails as well.
  if (!families) return {};
  std::string text;
  EXPECT_TRUE(WriteText(families.value(), text));
  return text;
}

std::shared_ptr<Collector> Table(std::vector<TableMetric> metrics) {
  return std::make_shared<TableCollector>(std::move(metrics));
}

// Label values are compared as text, so "10" comes before "a". The two devices with id "a" are
// told apart by the next label, name, which puts laptop before phone. The family registered last
// comes first because only the names count.
TEST(Registry, SortsFamiliesByNameAndSamplesByLabelValues) {
  Registry registry;
  ASSERT_TRUE(registry.Register(std::make_shared<DeviceCollector>(
      "p1", std::vector<DeviceCollector::Device>{
                {"b", "tablet", 3}, {"a", "phone", 1}, {"a", "laptop", 2}, {"10", "tv", 4}})));
  ASSERT_TRUE(registry.Register(
      Table({{NewDesc("aaa_first", "First.", {}), ValueType::kGauge, {Row{{}, 5}}}})));
  EXPECT_EQ(GatherText(registry),
            "# HELP aaa_first First.\n"
            "# TYPE aaa_first gauge\n"
            "aaa_first 5\n"
            "# HELP nextdns_device_queries Number of queries per device.\n"
            "# TYPE nextdns_device_queries gauge\n"
            // labels in name order (id, name, profile), samples by those values
            "nextdns_device_queries{id=\"10\",name=\"tv\",profile=\"p1\"} 4\n"
            "nextdns_device_queries{id=\"a\",name=\"laptop\",profile=\"p1\"} 2\n"
            "nextdns_device_queries{id=\"a\",name=\"phone\",profile=\"p1\"} 1\n"
            "nextdns_device_queries{id=\"b\",name=\"tablet\",profile=\"p1\"} 3\n"
            "# HELP nextdns_up Was the last scrape successful.\n"
            "# TYPE nextdns_up gauge\n"
            "nextdns_up 1\n");
}

// A descriptor announces a family, but without samples it leaves no trace in the result. With no
// devices, the up gauge is all that DeviceCollector delivers.
TEST(Registry, LeavesOutDescriptorsWithoutSamples) {
  Registry registry;
  ASSERT_TRUE(registry.Register(
      std::make_shared<DeviceCollector>("p", std::vector<DeviceCollector::Device>{})));
  ASSERT_TRUE(registry.Register(
      Table({{NewDesc("never", "Never sampled.", {"x"}), ValueType::kGauge, {}}})));
  auto families = registry.Gather();
  ASSERT_TRUE(families) << families.error().what();
  ASSERT_EQ(families->size(), 1U);
  EXPECT_EQ(families->front().name, "nextdns_up");
}

TEST(Registry, EmptyRegistryGathersNothing) {
  Registry registry;
  auto families = registry.Gather();
  ASSERT_TRUE(families);
  EXPECT_TRUE(families->empty());
}

// The message quotes the later of the two samples, the one with value 2. The different value does
// not help: a series is identified by its name and labels alone.
TEST(Registry, RepeatedSeriesFailsTheWholeGather) {
  Registry registry;
  ASSERT_TRUE(registry.Register(std::make_shared<DeviceCollector>(
      "p", std::vector<DeviceCollector::Device>{{"a", "phone", 1}, {"a", "phone", 2}})));
  const auto families = registry.Gather();
  ASSERT_FALSE(families);
  EXPECT_EQ(families.error().what(),
            "collected metric \"nextdns_device_queries\" { label:<name:\"id\" value:\"a\" > "
            "label:<name:\"name\" value:\"phone\" > label:<name:\"profile\" value:\"p\" > "
            "gauge:<value:2 > } was collected before with the same name and label values");
}

// The gather does not stop at the first problem. Four samples form two repeated pairs, which gives
// two errors, each quoting the second of its pair (values 2 and 4). The text is pinned in full,
// including the octal form of the two bytes of the accented letter.
TEST(Registry, ListsEveryErrorOfAGather) {
  Registry registry;
  const auto desc = NewDesc("x", "h", {"a"});
  ASSERT_TRUE(registry.Register(
      Table({{desc,
              ValueType::kCounter,
              {Row{{"caf\xc3\xa9"}, 1}, Row{{"caf\xc3\xa9"}, 2}, Row{{"b"}, 3}, Row{{"b"}, 4}}}})));
  const auto families = registry.Gather();
  ASSERT_FALSE(families);
  EXPECT_EQ(families.error().what(),
            "2 error(s) occurred:\n"
            "* collected metric \"x\" { label:<name:\"a\" value:\"caf\\303\\251\" > "
            "counter:<value:2 > } was collected before with the same name and label values\n"
            "* collected metric \"x\" { label:<name:\"a\" value:\"b\" > counter:<value:4 > } "
            "was collected before with the same name and label values");
}

TEST(Registry, SampleThatCannotBeBuiltFailsTheGather) {
  // An invalid profile ID: every sample but the up gauge fails.
  Registry registry;
  ASSERT_TRUE(registry.Register(std::make_shared<DeviceCollector>(
      "bad\xff", std::vector<DeviceCollector::Device>{{"a", "phone", 1}})));
  const auto families = registry.Gather();
  ASSERT_FALSE(families);
  // The byte 0xff cannot occur in UTF-8. The error shows it as \xff, so the message itself stays
  // readable text.
  EXPECT_NE(families.error().what().find("error collecting metric: label value \"bad\\xff\" is not "
                                         "valid UTF-8"),
            std::string::npos)
      << families.error().what();
}

// Hands over samples of descriptors it did not describe.
class StrayCollector : public Collector {
 public:
  StrayCollector(DescPtr described, DescPtr sampled)
      : described_(std::move(described)), sampled_(std::move(sampled)) {}
  void Describe(const DescSink& sink) const override {
    // Without a descriptor nothing is announced, which makes this an unchecked collector: the
    // registry accepts it and has nothing to hold its samples against.
    if (described_) sink(described_);
  }
  void Collect(const MetricSink& sink) const override {
    sink(NewConstMetric(sampled_, ValueType::kGauge, 1, {}));
  }

 private:
  DescPtr described_;
  DescPtr sampled_;
};

TEST(Registry, ChecksSamplesAgainstRegisteredDescriptors) {
  struct Case {
    const char* name;
    DescPtr described;
    DescPtr sampled;
    const char* error_part;  // nullptr: gathers fine
  };
  // The second case uses the same name with another help text. That is a different descriptor, so
  // a matching name alone is not enough for a sample to pass.
  const Case cases[] = {
      {"unregistered", NewDesc("a", "h", {}), NewDesc("b", "h", {}),
       "with unregistered descriptor"},
      {"other help", NewDesc("a", "h", {}), NewDesc("a", "other", {}),
       "is inconsistent with descriptor"},
      {"unchecked collector", nullptr, NewDesc("b", "h", {}), nullptr},
  };
  for (const auto& c : cases) {
    Registry registry;
    ASSERT_TRUE(registry.Register(std::make_shared<StrayCollector>(c.described, c.sampled)))
        << c.name;
    const auto families = registry.Gather();
    if (c.error_part == nullptr) {
      // The part after << runs only if the check fails, so error() is not called on a gather that
      // succeeded.
      EXPECT_TRUE(families) << c.name << ": " << families.error().what();
    } else {
      ASSERT_FALSE(families) << c.name;
      EXPECT_NE(families.error().what().find(c.error_part), std::string::npos)
          << c.name << ": " << families.error().what();
    }
  }
}

// Neither collector describes anything, so both registrations succeed and the conflict can only
// show up while gathering. The help text of the first one becomes the reference for the second.
TEST(Registry, UncheckedCollectorsMustAgreeOnHelpAndType) {
  Registry registry;
  ASSERT_TRUE(
      registry.Register(std::make_shared<StrayCollector>(nullptr, NewDesc("m", "one", {}))));
  ASSERT_TRUE(
      registry.Register(std::make_shared<StrayCollector>(nullptr, NewDesc("m", "two", {}))));
  const auto families = registry.Gather();
  ASSERT_FALSE(families);
  EXPECT_NE(families.error().what().find("has help \"two\" but should have \"one\""),
            std::string::npos)
      << families.error().what();
}

TEST(Registry, RefusesInvalidDuplicateAndInconsistentDescriptors) {
  struct Case {
    const char* name;
    // Registration looks at descriptors only, so the rows leave the type and the samples at their
    // defaults.
    std::vector<TableMetric> second;  // registered after a collector of "x" {a} "Help."
    const char* error_part;           // nullptr: accepted
  };
  // A collector whose descriptors are exactly those of an earlier one is a duplicate. If only some
  // of them are known already, the clash is reported by name instead. Inside one collector,
  // repeating an identical descriptor is allowed, but one name with different labels is not.
  const Case cases[] = {
      {"other names", {{NewDesc("y", "Help.", {"a"})}}, nullptr},
      {"invalid", {{NewDesc("bad-name", "h", {})}}, "is invalid"},
      {"same descriptor",
       {{NewDesc("x", "Help.", {"a"})}},
       "duplicate metrics collector registration attempted"},
      {"same descriptor among others",
       {{NewDesc("x", "Help.", {"a"})}, {NewDesc("z", "h", {})}},
       "already exists with the same fully-qualified name"},
      {"other help",
       {{NewDesc("x", "Other.", {"a"})}},
       "different label names or a different help string"},
      {"other labels",
       {{NewDesc("x", "Help.", {"b"})}},
       "different label names or a different help string"},
      {"inconsistent within collector",
       {{NewDesc("w", "h", {})}, {NewDesc("w", "h", {"q"})}},
       "inconsistent label names or help strings"},
      {"repeated within collector", {{NewDesc("w", "h", {})}, {NewDesc("w", "h", {})}}, nullptr},
  };
  for (const auto& c : cases) {
    // A new registry for every case, so that a collector accepted in one row cannot clash with a
    // later row.
    Registry registry;
    ASSERT_TRUE(registry.Register(Table({{NewDesc("x", "Help.", {"a"})}})));
    const auto status = registry.Register(Table(c.second));
    if (c.error_part == nullptr) {
      EXPECT_TRUE(status) << c.name << ": " << status.error().what();
    } else {
      ASSERT_FALSE(status) << c.name;
      EXPECT_NE(status.error().what().find(c.error_part), std::string::npos)
          << c.name << ": " << status.error().what();
    }
  }
}

TEST(Registry, RegisteringTheSameInstanceTwiceIsRefused) {
  Registry registry;
  const auto collector = Table({{NewDesc("x", "h", {})}});
  ASSERT_TRUE(registry.Register(collector));
  EXPECT_FALSE(registry.Register(collector));
}

// A second collector with equal descriptors is dropped and the first is handed back, so callers
// can share it. The comparisons are between pointers, which proves that it is the same object and
// not an equal one. A different help text is a conflict, and then there is no collector to hand
// back.
TEST(Registry, RegisterOrExistingHandsBackTheFirstCollector) {
  Registry registry;
  const auto first = Table({{NewDesc("x", "h", {"a"})}});
  auto registered = registry.RegisterOrExisting(first);
  ASSERT_TRUE(registered);
  EXPECT_EQ(registered.value(), first);
  registered = registry.RegisterOrExisting(Table({{NewDesc("x", "h", {"a"})}}));
  ASSERT_TRUE(registered);
  EXPECT_EQ(registered.value(), first);
  EXPECT_FALSE(registry.RegisterOrExisting(Table({{NewDesc("x", "other", {"a"})}})));
}

TEST(Registry, DescribeIsAskedOnceAndCollectOnEveryGather) {
  class CountingCollector : public Collector {
   public:
    void Describe(const DescSink& sink) const override {
      ++describes;
      sink(desc_);
    }
    void Collect(const MetricSink& sink) const override {
      ++collects;
      sink(NewConstMetric(desc_, ValueType::kGauge, 1, {}));
    }
    // Describe and Collect are const, so the counters have to be mutable to be changed there.
    mutable std::atomic<int> describes{0};
    mutable std::atomic<int> collects{0};

   private:
    DescPtr desc_ = NewDesc("counted", "h", {});
  };
  Registry registry;
  const auto collector = std::make_shared<CountingCollector>();
  ASSERT_TRUE(registry.Register(collector));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(registry.Gather());
  // The descriptors are remembered at registration: three gathers cause three calls of Collect but
  // no further call of Describe.
  EXPECT_EQ(collector->describes, 1);
  EXPECT_EQ(collector->collects, 3);
}

// Waits inside Collect until `expected` calls are inside at the same time, so
// gathers only finish if the registry lets collectors run concurrently. The
// wait is bounded so that a registry that serialises them fails instead of
// hanging.
class RendezvousCollector : public Collector {
 public:
  explicit RendezvousCollector(int expected) : expected_(expected) {}

  void Describe(const DescSink& sink) const override { sink(desc_); }
  void Collect(const MetricSink& sink) const override {
    {
      std::unique_lock lock(mutex_);
      ++inside_;
      // The wait tests this highest count and not inside_. The first thread to wake lowers inside_
      // again, so with 4 expected the others could find only 3 and would wait until the time
      // limit. The highest count never falls, so once it is reached every waiter can leave.
      most_inside_ = std::max(most_inside_, inside_);
      arrived_.notify_all();
      // Waiting releases the mutex, which is what lets the other calls come in and be counted.
      arrived_.wait_for(lock, std::chrono::seconds(10),
                        [this] { return most_inside_ >= expected_; });
      --inside_;
    }
    // The samples are handed over after the lock is released, so the mutex is not held while code
    // of the registry runs. Each sample has its own label value, so none of the 50 is a repeated
    // series.
    for (int i = 0; i < 50; ++i) {
      sink(NewConstMetric(desc_, ValueType::kGauge, i, {std::to_string(i)}));
    }
  }
  int most_inside() const {
    std::lock_guard lock(mutex_);
    return most_inside_;
  }

 private:
  DescPtr desc_ = NewDesc("rendezvous", "h", {"i"});
  int expected_;
  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  mutable int inside_ = 0;
  mutable int most_inside_ = 0;
};

TEST(Registry, ConcurrentGathersRunCollectorsTogetherAndGetCompleteAnswers) {
  constexpr int kThreads = 4;
  Registry registry;
  const auto rendezvous = std::make_shared<RendezvousCollector>(kThreads);
  ASSERT_TRUE(registry.Register(rendezvous));
  ASSERT_TRUE(registry.Register(std::make_shared<DeviceCollector>(
      "p", std::vector<DeviceCollector::Device>{{"a", "phone", 1}})));
  // Each thread adds to its own element, so the counts need no lock.
  std::vector<std::size_t> sample_counts(kThreads);
  {
    // The threads are joined when this vector goes out of scope at the end of the block, so the
    // counts are complete before they are checked.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&registry, &sample_counts, t] {
        auto families = registry.Gather();
        // A failed gather leaves the count at 0, which the check after the block reports for that
        // thread.
        if (!families) return;
        for (const auto& family : families.value()) sample_counts[t] += family.metric.size();
      });
    }
  }
  EXPECT_EQ(rendezvous->most_inside(), kThreads);
  // 50 samples from the rendezvous collector, one device and the up gauge make 52. Fewer would
  // mean that a gather returned before its collectors were done.
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(sample_counts[t], 52U) << "thread " << t;
}

TEST(Registry, RegistersWhileGathering) {
  Registry registry;
  ASSERT_TRUE(registry.Register(std::make_shared<DeviceCollector>(
      "p", std::vector<DeviceCollector::Device>{{"a", "phone", 1}})));
  // Set by the gathering thread and read by the test. It is declared outside the block so that it
  // outlives the thread that refers to it.
  std::atomic<bool> failed{false};
  {
    // If an ASSERT below leaves the test early, the jthread is still joined on the way out; a
    // plain std::thread would end the program.
    std::jthread gatherer([&registry, &failed] {
      for (int i = 0; i < 200; ++i) {
        if (!registry.Gather()) failed = true;
      }
    });
    for (int i = 0; i < 50; ++i) {
      // Each name is new, so a refused registration could only come from the gathers running
      // beside it. No particular interleaving is needed for the test to pass.
      ASSERT_TRUE(registry.Register(
          Table({{NewDesc("m" + std::to_string(i), "h", {}), ValueType::kGauge, {Row{{}, 1}}}})));
    }
  }
  EXPECT_FALSE(failed);
  auto families = registry.Gather();
  ASSERT_TRUE(families);
  // The 50 families added in the loop, the device queries and the up gauge.
  EXPECT_EQ(families->size(), 52U);
}

}  // namespace
}  // namespace fathomly::prom
