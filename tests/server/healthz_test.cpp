#include "server/healthz.h"

#include <gtest/gtest.h>

namespace fathomly::server {
namespace {

TEST(HealthzTest, BodyForTheProgramName) {
  EXPECT_EQ(HealthzBody("fathomly"),
            "{\"status\":\"ok\",\"message\":\"fathomly is running normally.\"}\n");
}

// The name is the one outside text in the body, so every case goes through it.
TEST(HealthzTest, TheNameIsEncodedAsAStandardJSONEncoderDoes) {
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
  for (const Case& c : cases) {
    // c.json is the name alone as a JSON string; the message goes on after it.
    const std::string message = c.json.substr(0, c.json.size() - 1) + " is running normally.\"";
    EXPECT_EQ(HealthzBody(c.text), "{\"status\":\"ok\",\"message\":" + message + "}\n") << c.text;
  }
}

}  // namespace
}  // namespace fathomly::server
