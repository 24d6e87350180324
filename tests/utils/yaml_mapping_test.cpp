/*
 * Walks a YAML mapping in document order, repeated keys included. ForEachEntry skips keys that are
 * collections, while WalkMapping hands them to a callback of their own; an error from either of
 * its callbacks ends the walk and becomes its result.
 */
#include "utils/yaml_mapping.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fathomly::utils {
namespace {

// Each entry has its own line, which the error messages rely on. The null key "~" is visited as an
// empty string.
constexpr char kDocument[] = "b: 1\n[x]: 2\n~: 3\na: 4\nb: 5\n";

TEST(ForEachEntryTest, VisitsScalarKeysInDocumentOrderAndSkipsCollectionKeys) {
  std::vector<std::string> visited;
  ForEachEntry(YAML::Load(kDocument), [&](const std::string& key, const YAML::Node& value) {
    visited.push_back(key + "=" + value.Scalar());
  });
  EXPECT_EQ(visited, (std::vector<std::string>{"b=1", "=3", "a=4", "b=5"}));
}

TEST(WalkMappingTest, ACollectionKeyCanBeRefused) {
  std::vector<std::string> visited;
  const Status walked = WalkMapping(
      YAML::Load(kDocument),
      [](const YAML::Node& key) {
        // yaml-cpp counts lines from zero: the mark of "[x]" says 1, reported as 2.
        return Status(Error{"collection key on line " + std::to_string(key.Mark().line + 1)});
      },
      [&](const std::string& key, const YAML::Node&, const YAML::Node&) {
        visited.push_back(key);
        return Status();
      });
  ASSERT_FALSE(walked);
  EXPECT_EQ(walked.error().message, "collection key on line 2");
  EXPECT_EQ(visited, std::vector<std::string>{"b"});
}

TEST(WalkMappingTest, StopsAtTheFirstErrorAVisitReturns) {
  std::vector<std::string> visited;
  // Success from the first callback lets the walk go on past "[x]".
  const Status walked = WalkMapping(
      YAML::Load(kDocument), [](const YAML::Node&) { return Status(); },
      [&](const std::string& key, const YAML::Node& key_node, const YAML::Node&) {
        visited.push_back(key);
        if (key == "a")
          return Status(Error{"a on line " + std::to_string(key_node.Mark().line + 1)});
        return Status();
      });
  ASSERT_FALSE(walked);
  EXPECT_EQ(walked.error().message, "a on line 4");
  EXPECT_EQ(visited, (std::vector<std::string>{"b", "", "a"}));
}

}  // namespace
}  // namespace fathomly::utils
