/*
 * Checks what the build reports about itself. The version is compared with the macro
 * FATHOMLY_VERSION; the other strings vary between builds and are held to a pattern.
 */
#include "utils/build_info.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace fathomly::utils {
namespace {

using ::testing::MatchesRegex;

TEST(BuildInfo, VersionIsTheOneCMakeSets) { EXPECT_EQ(Version(), FATHOMLY_VERSION); }

TEST(BuildInfo, RevisionIsAShortCommitHashOrUnknown) {
  const std::string revision{Revision()};
  EXPECT_THAT(revision, MatchesRegex("[0-9a-f]{4,40}|unknown"));
}

TEST(BuildInfo, RevisionDateIsAnIsoDateOrEmpty) {
  const std::string date{RevisionDate()};
  // The outer "?" makes the whole date optional, so an empty string matches too.
  EXPECT_THAT(date, MatchesRegex("([0-9]{4}-[0-9]{2}-[0-9]{2})?"));
  // Both come from the same git history, or both are missing.
  EXPECT_EQ(Revision() == "unknown", date.empty());
}

TEST(BuildInfo, CompilerIsNameAndThreePartVersion) {
  const std::string compiler{Compiler()};
  EXPECT_THAT(compiler, MatchesRegex("(g\\+\\+|clang\\+\\+) [0-9]+\\.[0-9]+\\.[0-9]+"));
#if defined(__clang__)
  // Clang defines __GNUC__ as well, so the branch tests __clang__.
  EXPECT_THAT(compiler, ::testing::StartsWith("clang++ "));
#else
  EXPECT_THAT(compiler, ::testing::StartsWith("g++ "));
#endif
}

}  // namespace
}  // namespace fathomly::utils
