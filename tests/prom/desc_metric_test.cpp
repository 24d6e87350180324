/*
 * Follows a metric from the parts of its name to a sample ready for exposition. BuildFQName joins
 * the parts, NewDesc combines name, help and label names into a descriptor, and NewConstMetric
 * adds a value and the label values. NewDesc returns a descriptor even for unusable input and
 * keeps the reason in its error, and NewConstMetric then turns that into a failed result. Error
 * messages are matched by a fragment, so their remaining wording may change.
 */
#include <gtest/gtest.h>

#include "prom/desc.h"
#include "prom/metric.h"
#include "prom/names.h"

namespace fathomly::prom {
namespace {

// An empty part drops out together with its separator: "nextdns", "" and "up" give one underscore,
// not two.
TEST(BuildFQName, JoinsNonEmptyParts) {
  EXPECT_EQ(BuildFQName("nextdns", "", "up"), "nextdns_up");
  EXPECT_EQ(BuildFQName("a", "b", "c"), "a_b_c");
  EXPECT_EQ(BuildFQName("", "", "c"), "c");
  EXPECT_EQ(BuildFQName("", "b", "c"), "b_c");
}

struct DescCase {
  const char* name;
  std::string fq_name;
  std::string help;
  std::vector<std::string> labels;
  const char* error_part;  // nullptr: valid
};

TEST(NewDesc, RecordsWhatMakesADescriptorUnusable) {
  // Metric names may hold colons but label names may not, and a label name may not begin with two
  // underscores. The byte 0xFF never occurs in UTF-8, which makes the last help text invalid.
  const DescCase cases[] = {
      {"valid", "nextdns_up", "Up.", {}, nullptr},
      {"colons allowed", "job:rate5m", "h", {"a_b", "c1"}, nullptr},
      {"empty name", "", "h", {}, "is not a valid metric name"},
      {"leading digit", "1abc", "h", {}, "is not a valid metric name"},
      {"dash", "a-b", "h", {}, "is not a valid metric name"},
      {"bad label", "x", "h", {"a-b"}, "is not a valid label name"},
      {"reserved label", "x", "h", {"__name"}, "is not a valid label name"},
      {"colon in label", "x", "h", {"a:b"}, "is not a valid label name"},
      {"repeated label", "x", "h", {"a", "a"}, "duplicate label names"},
      {"help not utf8", "x", "bad \xff", {}, "help text is not valid UTF-8"},
  };
  for (const auto& c : cases) {
    const auto desc = NewDesc(c.fq_name, c.help, c.labels);
    if (c.error_part == nullptr) {
      // The message is evaluated only when the check fails, which is when there is an error to
      // read.
      EXPECT_FALSE(desc->error) << c.name << ": " << desc->error->what();
    } else {
      // Has to be an ASSERT, as the next check dereferences the error.
      ASSERT_TRUE(desc->error) << c.name;
      EXPECT_NE(desc->error->what().find(c.error_part), std::string::npos)
          << c.name << ": " << desc->error->what();
    }
  }
}

// Quotes inside the help are escaped, and the variable labels keep the order they were given in.
TEST(Desc, StringNamesItsParts) {
  const auto desc = NewDesc("nextdns_type_queries", "Per \"type\".", {"profile", "type"});
  EXPECT_EQ(desc->String(),
            "Desc{fqName: \"nextdns_type_queries\", help: \"Per \\\"type\\\".\", constLabels: {}, "
            "variableLabels: [profile type]}");
}

// Each refused descriptor differs from the base in one respect: help, number of labels, or name.
TEST(Desc, SameShapeIgnoresLabelOrderOnly) {
  const auto base = NewDesc("x", "h", {"a", "b"});
  EXPECT_TRUE(SameShape(*base, *NewDesc("x", "h", {"b", "a"})));
  EXPECT_FALSE(SameShape(*base, *NewDesc("x", "other", {"a", "b"})));
  EXPECT_FALSE(SameShape(*base, *NewDesc("x", "h", {"a"})));
  EXPECT_FALSE(SameShape(*base, *NewDesc("y", "h", {"a", "b"})));
}

// Values pair with label names by position before the sorting: profile gets "p", id gets "1" and
// name gets "phone". Sorting then moves whole pairs, giving id, name, profile.
TEST(NewConstMetric, BuildsSampleWithLabelsSortedByName) {
  const auto desc = NewDesc("d", "h", {"profile", "id", "name"});
  auto metric = NewConstMetric(desc, ValueType::kCounter, 7, {"p", "1", "phone"});
  ASSERT_TRUE(metric) << metric.error().what();
  const auto sample = metric->ToClientMetric();
  ASSERT_EQ(sample.label.size(), 3U);
  EXPECT_EQ(sample.label[0].name, "id");
  EXPECT_EQ(sample.label[0].value, "1");
  EXPECT_EQ(sample.label[1].name, "name");
  EXPECT_EQ(sample.label[2].name, "profile");
  EXPECT_EQ(sample.label[2].value, "p");
  EXPECT_EQ(sample.counter.value, 7);
  // The value goes only into the member for its type, so the gauge keeps its default.
  EXPECT_EQ(sample.gauge.value, 0);
}

TEST(NewConstMetric, RefusesWhatCannotBeExposed) {
  const auto desc = NewDesc("d", "h", {"a", "b"});
  struct Case {
    const char* name;
    DescPtr desc;
    std::vector<std::string> values;
    const char* error_part;
  };
  // The invalid descriptor has no labels and gets no values, so the counts agree and the error can
  // only be about the descriptor. A null descriptor must also come back as an error. The message
  // spells the broken byte out as \xff, which keeps the message itself printable.
  const Case cases[] = {
      {"too few values", desc, {"1"}, "expected 2 label values but got 1"},
      {"too many values", desc, {"1", "2", "3"}, "expected 2 label values but got 3"},
      {"invalid utf8", desc, {"ok", "bad\xff"}, "label value \"bad\\xff\" is not valid UTF-8"},
      {"invalid descriptor", NewDesc("1x", "h", {}), {}, "is invalid"},
      {"no descriptor", nullptr, {}, "no descriptor"},
  };
  for (const auto& c : cases) {
    const auto metric = NewConstMetric(c.desc, ValueType::kGauge, 1, c.values);
    ASSERT_FALSE(metric) << c.name;
    EXPECT_NE(metric.error().what().find(c.error_part), std::string::npos)
        << c.name << ": " << metric.error().what();
  }
}

}  // namespace
}  // namespace fathomly::prom
