// Reading a request's query into names and values.

#include "http/query.h"

#include <gtest/gtest.h>

#include <string>

namespace fathomly::http {
namespace {

struct QueryCase {
  const char* raw_query;
  QueryValues values;
};

TEST(ParseQuery, NamesAndValuesDecodedAsFormsEncodeThem) {
  const QueryCase cases[] = {
      {"", {}},
      {"target=abc123", {{"target", {"abc123"}}}},
      {"target=a&target=b", {{"target", {"a", "b"}}}},
      {"a=1&b=2&a=3", {{"a", {"1", "3"}}, {"b", {"2"}}}},
      {"target=", {{"target", {""}}}},
      {"target", {{"target", {""}}}},
      {"&&target=x&", {{"target", {"x"}}}},
      {"t%61rget=%61bc", {{"target", {"abc"}}}},
      {"q=a+b%2Bc", {{"q", {"a b+c"}}}},
      {"q=a=b", {{"q", {"a=b"}}}},
      {"q=%26%3D", {{"q", {"&="}}}},
      {"=v", {{"", {"v"}}}},
      {"q=%0A", {{"q", {"\n"}}}},
  };
  for (const QueryCase& c : cases) {
    const Result<QueryValues> parsed = ParseQuery(c.raw_query);
    ASSERT_TRUE(parsed.ok()) << c.raw_query << ": " << parsed.error().message;
    EXPECT_EQ(*parsed, c.values) << c.raw_query;
  }
}

TEST(ParseQuery, APercentWithoutTwoHexDigitsIsAnError) {
  for (const char* raw_query : {"target=%zz", "target=%4", "target=%", "%g1=x", "a=1&b=%"}) {
    const Result<QueryValues> parsed = ParseQuery(raw_query);
    ASSERT_FALSE(parsed.ok()) << raw_query;
    EXPECT_TRUE(parsed.error().message.starts_with("invalid URL escape")) << raw_query;
  }
}

}  // namespace
}  // namespace fathomly::http
