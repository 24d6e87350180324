#include "server/healthz.h"

#include <gtest/gtest.h>

namespace fathomly::server {
namespace {

TEST(HealthzTest, BodyForTheProgramName) {
  EXPECT_EQ(HealthzBody("fathomly"),
            "{\"status\":\"ok\",\"message\":\"fathomly is running normally.\"}\n");
}

TEST(HealthzTest, StringsAreEncodedAsAStandardJsonEncoderDoes) {
  struct Case {
    std::string text;
    std::string json;
  };
  const Case cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"<b>&</b>", "\"\\u003cb\\u003e\\u0026\\u003c/b\\u003e\""},
      {"tab\there\nnew", "\"tab\\there\\nnew\""},
      {std::string("nul\0x", 5), "\"nul\\u0000x\""},
      {"\x7f", "\"\x7f\""},
      {"中文", "\"中文\""},
      {"bad\xff", "\"bad\\ufffd\""},
      {"\xE2\x80\xA8", "\"\\u2028\""},
      {"\xE2\x80\xA9", "\"\\u2029\""},
      {"\b\f\r", "\"\\u0008\\u000c\\r\""},
      {"\\b\\f", "\"\\\\b\\\\f\""},              // a backslash before b, not \b
      {"cut\xE2\x80", "\"cut\\ufffd\\ufffd\""},  // one replacement per byte
      {"\xE2\x80x", "\"\\ufffd\\ufffdx\""},
      {"\xC0\xAF", "\"\\ufffd\\ufffd\""},  // overlong
  };
  for (const Case& c : cases) EXPECT_EQ(EncodeJSONString(c.text), c.json) << c.text;
}

}  // namespace
}  // namespace fathomly::server
