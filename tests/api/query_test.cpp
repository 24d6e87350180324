// The query a report's URL ends with.

#include "api/query.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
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

struct FromCase {
  const char* what;
  std::optional<std::chrono::nanoseconds> length;
  std::chrono::nanoseconds now_since_epoch;
  std::string from;
};

TEST(FromParameter, FixedWithoutAWindowUnixSecondsOfItsStartWithOne) {
  using std::chrono::hours;
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  const FromCase cases[] = {
      {"no window: the fixed value, whatever the time", std::nullopt, seconds{1'800'000'000},
       "86400"},
      {"one hour", hours{1}, seconds{1'800'000'000}, "1799996400"},
      {"one day", hours{24}, seconds{1'800'000'000}, "1799913600"},
      {"a start between two seconds counts the earlier", seconds{1},
       seconds{1'800'000'000} + milliseconds{700}, "1799999999"},
      {"a start just before a second counts the one before it", milliseconds{1500},
       seconds{1'800'000'001}, "1799999999"},
      {"a window reaching before the epoch starts at it", hours{24 * 365 * 100},
       seconds{1'800'000'000}, "0"},
  };
  for (const FromCase& c : cases) {
    const std::chrono::system_clock::time_point now{
        std::chrono::duration_cast<std::chrono::system_clock::duration>(c.now_since_epoch)};
    const QueryWindow window{.length = c.length, .now = [now] { return now; }};
    EXPECT_EQ(FromParameter(window), c.from) << c.what;
  }
}

TEST(RequestQuery, CarriesTheGivenFromInsteadOfTheFixedOne) {
  EXPECT_EQ(EncodeQuery(RequestQuery({{"type", {"countries"}}}, "1799996400")),
            "from=1799996400&limit=100&type=countries");
  EXPECT_EQ(EncodeQuery(RequestQuery({})), "from=86400&limit=100");
}

}  // namespace
}  // namespace fathomly::api
