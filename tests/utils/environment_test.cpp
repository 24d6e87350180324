/*
 * Compares two ways to read one environment variable: FindEnvironment tells an unset variable from
 * an empty one, while GetEnvironment gives an empty string for both.
 */
#include "utils/environment.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

namespace fathomly::utils {
namespace {

constexpr char kName[] = "FATHOMLY_ENVIRONMENT_TEST_VARIABLE";

class EnvironmentTest : public ::testing::Test {
 protected:
  // The environment is shared by the whole process, so the variable is removed even after a failed
  // test.
  void TearDown() override { ::unsetenv(kName); }
};

TEST_F(EnvironmentTest, TellsUnsetFromEmpty) {
  struct Case {
    const char* name;
    std::optional<std::string> value;  // nullopt: unset
  };
  const Case cases[] = {
      {"unset", std::nullopt},
      {"empty", ""},
      {"a value", "http://proxy.invalid:3128"},
      {"spaces kept", "  spaced  "},
  };
  for (const Case& c : cases) {
    if (c.value) {
      ::setenv(kName, c.value->c_str(), 1);
    } else {
      ::unsetenv(kName);
    }
    EXPECT_EQ(FindEnvironment(kName), c.value) << c.name;
    EXPECT_EQ(GetEnvironment(kName), c.value.value_or("")) << c.name;
  }
}

}  // namespace
}  // namespace fathomly::utils
