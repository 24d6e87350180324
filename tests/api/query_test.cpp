// The query a report's URL ends with.

#include "api/query.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace fathomly::api {
namespace {

TEST(WithQuery, ReplacesTheQueryAndKeepsThePathAsWritten) {
  const std::pair<std::string, std::string> cases[] = {
      {"https://h/a/./b", "https://h/a/./b?q=1"},
      {"https://h/a?old=1#frag", "https://h/a?q=1"},
      {"https://h/a#frag?not-a-query", "https://h/a?q=1"},
      {"https://h", "https://h/?q=1"},
      {"http://127.0.0.1:8080/x%2Fy", "http://127.0.0.1:8080/x%2Fy?q=1"},
  };
  for (const auto& [url, expected] : cases) {
    const Result<std::string> result = WithQuery(url, "q=1");
    ASSERT_TRUE(result.ok()) << url << ": " << result.error().message;
    EXPECT_EQ(*result, expected) << url;
  }
}

}  // namespace
}  // namespace fathomly::api
