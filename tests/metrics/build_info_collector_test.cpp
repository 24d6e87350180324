/*
 * Checks the gauge that carries the build's details as labels, by calling the collector directly
 * with callbacks that keep what it hands out, without a registry. Two tests use fixed texts for
 * the description and the sample; the third compares the program's own collector with the utils
 * functions.
 */
#include "metrics/build_info_collector.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "utils/build_info.h"

namespace fathomly::metrics {
namespace {

TEST(BuildInfoCollector, DescribesOneGaugeLabelledWithTheBuild) {
  std::vector<prom::DescPtr> descs;
  BuildInfoCollector("1.2.3", "abc1234", "g++ 12.2.0").Describe([&](prom::DescPtr desc) {
    descs.push_back(std::move(desc));
  });
  ASSERT_EQ(descs.size(), 1u);
  EXPECT_EQ(descs[0]->fq_name, "fathomly_build_info");
  EXPECT_EQ(descs[0]->help,
            "A metric with a constant '1' value labeled by version, revision and compiler from "
            "which fathomly was built.");
  // The order matters: label values are matched to these names by position, and the next test
  // expects them in the same order.
  EXPECT_THAT(descs[0]->variable_labels, ::testing::ElementsAre("version", "revision", "compiler"));
}

TEST(BuildInfoCollector, CollectsTheConstantOneWithTheGivenTexts) {
  std::vector<prom::Metric> samples;
  BuildInfoCollector("1.2.3", "abc1234", "g++ 12.2.0").Collect([&](Result<prom::Metric> metric) {
    // A failed ASSERT in a lambda leaves just the lambda, so the size check below also stops the
    // test when no sample was kept.
    ASSERT_TRUE(metric.ok()) << metric.error().message;
    samples.push_back(*metric);
  });
  ASSERT_EQ(samples.size(), 1u);
  EXPECT_EQ(samples[0].type(), prom::ValueType::kGauge);
  EXPECT_EQ(samples[0].value(), 1);
  EXPECT_THAT(samples[0].label_values(), ::testing::ElementsAre("1.2.3", "abc1234", "g++ 12.2.0"));
}

TEST(BuildInfoCollector, ThisProgramsCollectorCarriesTheBuildInformation) {
  std::vector<std::string> labels;
  NewBuildInfoCollector()->Collect([&](Result<prom::Metric> metric) {
    ASSERT_TRUE(metric.ok()) << metric.error().message;
    labels = metric->label_values();
  });
  EXPECT_THAT(labels,
              ::testing::ElementsAre(std::string(utils::Version()), std::string(utils::Revision()),
                                     std::string(utils::Compiler())));
  for (const std::string& label : labels) EXPECT_FALSE(label.empty());
}

}  // namespace
}  // namespace fathomly::metrics
