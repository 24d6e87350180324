/*
 * Checks the exact text the line formatters return: one quoted value, the local timestamp, and
 * whole lines in the plain, terminal and JSON layouts. In the tables, a row's inputs go to one
 * formatter and the result must equal the row's expected bytes, line end included. The time or the
 * elapsed seconds are passed in, so no result depends on the clock. The timestamp does depend on
 * the process's TZ variable, so tests that print one hold a ScopedTimeZone while they call the
 * formatter.
 */
#include "logger/line_format.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <ctime>

namespace fathomly::logger {
namespace {

using std::chrono::seconds;
using std::chrono::system_clock;
using namespace std::chrono_literals;

// 2025-03-01 00:15:30 UTC.
const system_clock::time_point kWhen =
    std::chrono::sys_days{std::chrono::year{2025} / std::chrono::March / 1} + 15min + 30s;

// Sets the local time zone for one test.
class ScopedTimeZone {
 public:
  // Copies the old value before setenv, which may change the text that getenv points to. The
  // environment belongs to the whole process, so threads must not hold different zones at once.
  explicit ScopedTimeZone(const char* zone) {
    if (const char* old = ::getenv("TZ")) saved_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  // A TZ that was not set before is removed again instead of being given a value. tzset comes
  // after either branch, or the C library could go on with the test's zone.
  ~ScopedTimeZone() {
    if (saved_) {
      ::setenv("TZ", saved_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  // Has no value when TZ was not set, which tells the destructor to unset it.
  std::optional<std::string> saved_;
};

struct QuoteCase {
  // Becomes the last part of the test's name, so it must be unique in its table and made of
  // letters and digits.
  const char* name;
  std::string_view value;
  std::string_view expected;
};

class QuoteValueTest : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(QuoteValueTest, WritesValue) {
  EXPECT_EQ(QuoteValue(GetParam().value), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Values, QuoteValueTest,
    ::testing::Values(
        QuoteCase{"Empty", "", ""},
        QuoteCase{"BareCharacters", "abcXYZ019-._/@^+", "abcXYZ019-._/@^+"},
        QuoteCase{"Space", "hello world", R"("hello world")"},
        QuoteCase{"EqualsAndColon", "a=b:c", R"("a=b:c")"}, QuoteCase{"LoneSpace", " ", R"(" ")"},
        QuoteCase{"QuoteAndBackslash", R"(say "hi" C:\dir)", R"("say \"hi\" C:\\dir")"},
        QuoteCase{"Chinese", "配置加载完成", "\"配置加载完成\""},
        QuoteCase{"AccentAndEmoji", "café 😀", "\"café 😀\""},
        QuoteCase{"TrailingNewline", "fathomly version: 1.0.0\n", R"("fathomly version: 1.0.0\n")"},
        QuoteCase{"OneLetterEscapes", "\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
        QuoteCase{"OtherControls", std::string_view("\x00\x01\x1b\x7f", 4),
                  R"("\x00\x01\x1b\x7f")"},
        QuoteCase{"InvalidByte", "a\xff", R"("a\xff")"},
        QuoteCase{"TruncatedSequence", "\xe4\xb8", R"("\xe4\xb8")"},
        QuoteCase{"Surrogate", "\xed\xa0\x80", R"("\xed\xa0\x80")"},
        QuoteCase{"Overlong", "\xc0\xaf", R"("\xc0\xaf")"},
        QuoteCase{"PastLastCharacter", "\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},
        QuoteCase{"ReplacementCharacterIsText", "\xef\xbf\xbd", "\"\xef\xbf\xbd\""},
        QuoteCase{"C1Control", "\u0085", R"("\u0085")"},
        QuoteCase{"NoBreakSpace", "\u00a0", R"("\u00a0")"},
        QuoteCase{"IdeographicSpace", "中\u3000文", "\"中\\u3000文\""},
        QuoteCase{"ZeroWidthSpace", "\u200b", R"("\u200b")"},
        QuoteCase{"LineSeparator", "\u2028", R"("\u2028")"},
        QuoteCase{"PrivateUse", "\ue000", R"("\ue000")"},
        QuoteCase{"TagCharacter", "\U000e0001", R"("\U000e0001")"},
        QuoteCase{"Unassigned", "\U0010ffff", R"("\U0010ffff")"}),
    [](const auto& info) { return std::string(info.param.name); });

struct TimeCase {
  // POSIX zone text, whose sign counts hours west of Greenwich, the reverse of the printed offset:
  // CST-8 prints +08:00 and EST5 prints -05:00.
  const char* zone;
  system_clock::time_point when;
  std::string_view expected;
};

TEST(FormatLocalTimeTest, WholeSecondsWithOffsetOrZ) {
  // NST3:30 takes 3:30 from 00:15:30 and lands on 20:45:30 of the day before, 28 February. The
  // last row adds 999 ms and expects the same second, so fractions are cut off, not rounded.
  const TimeCase table[] = {
      {"UTC0", kWhen, "2025-03-01T00:15:30Z"},
      {"CST-8", kWhen, "2025-03-01T08:15:30+08:00"},
      {"EST5", kWhen, "2025-02-28T19:15:30-05:00"},
      {"IST-5:30", kWhen, "2025-03-01T05:45:30+05:30"},
      {"NST3:30", kWhen, "2025-02-28T20:45:30-03:30"},
      {"UTC0", kWhen + 999ms, "2025-03-01T00:15:30Z"},
  };
  for (const TimeCase& row : table) {
    // Named so that it lives to the end of the loop body; each row then starts again from the TZ
    // the process had.
    const ScopedTimeZone zone(row.zone);
    EXPECT_EQ(FormatLocalTime(row.when), row.expected) << row.zone;
  }
}

struct LineCase {
  const char* name;
  Level level;
  std::string_view message;
  Fields fields;
  std::string_view expected;
};

class FormatPlainTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(FormatPlainTest, WritesKeyValuePairs) {
  const ScopedTimeZone zone("CST-8");
  const LineCase& row = GetParam();
  EXPECT_EQ(FormatPlain(row.level, row.message, row.fields, kWhen), row.expected);
}

// Pairs sort by the bytes of the key, so Zone comes before error: Z is 0x5a and e is 0x65. Equal
// keys keep the order given, k=2 before k=1, so the value takes no part in sorting. An empty
// message drops the whole msg pair, while an empty field keeps its key and equals sign.
INSTANTIATE_TEST_SUITE_P(
    Lines, FormatPlainTest,
    ::testing::Values(
        LineCase{
            "Message",
            Level::kInfo,
            "Server is running on 0.0.0.0:9876",
            {},
            R"(time="2025-03-01T08:15:30+08:00" level=info msg="Server is running on 0.0.0.0:9876")"
            "\n"},
        LineCase{"BareMessage",
                 Level::kError,
                 "boom",
                 {},
                 R"(time="2025-03-01T08:15:30+08:00" level=error msg=boom)"
                 "\n"},
        LineCase{"EmptyMessageLeftOut",
                 Level::kWarning,
                 "",
                 {{"error", "EOF"}},
                 R"(time="2025-03-01T08:15:30+08:00" level=warning error=EOF)"
                 "\n"},
        LineCase{"TrailingNewlineKept",
                 Level::kInfo,
                 "fathomly version: 1.0.0\n",
                 {},
                 R"(time="2025-03-01T08:15:30+08:00" level=info msg="fathomly version: 1.0.0\n")"
                 "\n"},
        LineCase{"Chinese",
                 Level::kWarning,
                 "未设置环境变量 NEXTDNS_API_KEY",
                 {},
                 "time=\"2025-03-01T08:15:30+08:00\" level=warning msg=\"未设置环境变量 "
                 "NEXTDNS_API_KEY\"\n"},
        LineCase{
            "FieldsSortedByKeyBytes",
            Level::kError,
            "Failed to write healthz response to client",
            {{"path", "/healthz"},
             {"method", "GET"},
             {"error", "write: broken pipe"},
             {"Zone", "a"}},
            R"(time="2025-03-01T08:15:30+08:00" level=error msg="Failed to write healthz response to client")"
            R"( Zone=a error="write: broken pipe" method=GET path=/healthz)"
            "\n"},
        LineCase{"EmptyFieldValue",
                 Level::kInfo,
                 "x",
                 {{"b", ""}, {"a", "1"}},
                 R"(time="2025-03-01T08:15:30+08:00" level=info msg=x a=1 b=)"
                 "\n"},
        LineCase{"SameKeyKeepsOrder",
                 Level::kInfo,
                 "x",
                 {{"k", "2"}, {"k", "1"}},
                 R"(time="2025-03-01T08:15:30+08:00" level=info msg=x k=2 k=1)"
                 "\n"}),
    [](const auto& info) { return std::string(info.param.name); });

std::string Spaces(std::size_t count) { return std::string(count, ' '); }

struct TerminalCase {
  const char* name;
  Level level;
  std::string_view message;
  Fields fields;
  // Printed with zeros up to four digits and not cut beyond them: 12 gives 0012, 12345 stays
  // whole.
  seconds since_start;
  // A string and not a view, since rows build it with Spaces and a view would outlive that
  // temporary.
  std::string expected;
};

class FormatTerminalTest : public ::testing::TestWithParam<TerminalCase> {};

TEST_P(FormatTerminalTest, WritesTagSecondsAndPaddedMessage) {
  const TerminalCase& row = GetParam();
  EXPECT_EQ(FormatTerminal(row.level, row.message, row.fields, row.since_start), row.expected);
}

// The message is padded to 44 characters, then come one space and the fields, each with a space
// before it. "Server is running" has 17 characters and gets 27 spaces; the Chinese text has 6
// characters in 18 bytes and gets 38. One trailing newline is dropped before counting, so "a" with
// two newlines keeps one and gets 42.
INSTANTIATE_TEST_SUITE_P(
    Lines, FormatTerminalTest,
    ::testing::Values(
        TerminalCase{"Info",
                     Level::kInfo,
                     "Server is running",
                     {},
                     12s,
                     "\x1b[36mINFO\x1b[0m[0012] Server is running" + Spaces(27) + " \n"},
        TerminalCase{"TrailingNewlineDropped",
                     Level::kInfo,
                     "fathomly version: 1.0.0\n",
                     {},
                     0s,
                     "\x1b[36mINFO\x1b[0m[0000] fathomly version: 1.0.0" + Spaces(21) + " \n"},
        TerminalCase{"OnlyOneNewlineDropped",
                     Level::kInfo,
                     "a\n\n",
                     {},
                     0s,
                     "\x1b[36mINFO\x1b[0m[0000] a\n" + Spaces(42) + " \n"},
        TerminalCase{"ChinesePaddedByCharacters",
                     Level::kWarning,
                     "配置加载完成",
                     {},
                     3s,
                     "\x1b[33mWARN\x1b[0m[0003] 配置加载完成" + Spaces(38) + " \n"},
        TerminalCase{"ExactlyFullWidth",
                     Level::kError,
                     "01234567890123456789012345678901234567890123",
                     {},
                     1s,
                     "\x1b[31mERRO\x1b[0m[0001] 01234567890123456789012345678901234567890123 \n"},
        TerminalCase{
            "LongMessageNotCut",
            Level::kError,
            "Failed to create landing page: template parse error at line 12",
            {},
            1s,
            "\x1b[31mERRO\x1b[0m[0001] Failed to create landing page: template parse error "
            "at line 12 \n"},
        TerminalCase{"MoreThanFourDigits",
                     Level::kDebug,
                     "",
                     {},
                     12345s,
                     "\x1b[37mDEBU\x1b[0m[12345] " + Spaces(44) + " \n"},
        TerminalCase{"FieldsSortedAndQuoted",
                     Level::kWarning,
                     "w",
                     {{"path", "/x y"}, {"method", "GET"}},
                     7s,
                     "\x1b[33mWARN\x1b[0m[0007] w" + Spaces(43) +
                         "  \x1b[33mmethod\x1b[0m=GET \x1b[33mpath\x1b[0m=\"/x y\"\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace fathomly::logger

namespace fathomly::logger {
namespace {

// Pairs are sorted as in the plain layout, error before z, and the message keeps its trailing
// newline as an escape. An empty message leaves out the msg member altogether.
TEST(FormatJSONTest, OneObjectWithThePlainLayoutsPairsAsStrings) {
  const ScopedTimeZone zone("CST-8");
  EXPECT_EQ(
      FormatJSON(Level::kWarning, "retry \"1\"\n", {{"z", "last"}, {"error", "a\\b\tc"}}, kWhen),
      R"({"time":"2025-03-01T08:15:30+08:00","level":"warning","msg":"retry \"1\"\n",)"
      R"("error":"a\\b\tc","z":"last"})"
      "\n");
  // Chinese text stays as it is; a control character is escaped and a byte
  // that is not UTF-8 becomes U+FFFD, so that the line is always valid JSON.
  EXPECT_EQ(FormatJSON(Level::kInfo, "", {{"k", "最终配置\x01\xff"}}, kWhen),
            "{\"time\":\"2025-03-01T08:15:30+08:00\",\"level\":\"info\","
            "\"k\":\"最终配置\\u0001\xEF\xBF\xBD\"}\n");
}

}  // namespace
}  // namespace fathomly::logger
