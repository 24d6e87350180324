/*
 * Checks that AppendProtoTextString adds a quoted and escaped string after what the buffer already
 * holds, first against results written by hand and then against the protobuf library's single-line
 * printer, which ends with one more space.
 */
#include "prom/proto_text.h"

#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "prom/metrics.pb.h"

namespace fathomly::prom {
namespace {

namespace dto = io::prometheus::client;

struct QuoteCase {
  const char* name;
  std::string text;
  std::string_view want;
};

// Bytes without a short escape become three octal digits, so 0x7f is \177. The explicit length of
// 3 keeps the final NUL, which a plain C string would drop.
const QuoteCase kCases[] = {
    {"plain", "phone", R"("phone")"},
    {"empty", "", R"("")"},
    {"quotes and backslash", R"(Bob's "phone" C:\)", R"("Bob\'s \"phone\" C:\\")"},
    {"line breaks and tab", "a\nb\rc\td", R"("a\nb\rc\td")"},
    {"other control bytes", std::string("\x01\x7f\0", 3), R"("\001\177\000")"},
    {"UTF-8 as octal bytes", "caf\xC3\xA9", R"("caf\303\251")"},
};

TEST(AppendProtoTextString, EscapesLikeTheProtobufPrinter) {
  for (const QuoteCase& c : kCases) {
    std::string out = "value: ";
    AppendProtoTextString(out, c.text);
    EXPECT_EQ(out, "value: " + std::string(c.want)) << c.name;

    // The same string as protobuf's own text printer writes it.
    dto::LabelPair label;
    label.set_value(c.text);
    google::protobuf::TextFormat::Printer printer;
    printer.SetSingleLineMode(true);
    std::string printed;
    ASSERT_TRUE(printer.PrintToString(label, &printed)) << c.name;
    EXPECT_EQ(printed, out + " ") << c.name;
  }
}

}  // namespace
}  // namespace fathomly::prom
