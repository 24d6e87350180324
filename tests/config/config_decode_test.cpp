// Reading YAML documents into the configuration record.

#include "config/config_decode.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace fathomly::config {
namespace {

using std::chrono::nanoseconds;

// Every field in one text, so that a mismatch shows which field differs.
std::string Describe(const Config& config) {
  std::ostringstream text;
  // The tests compare whole records only through this text, so a new setting read from the
  // document has to be added here, or a wrong value in it goes unnoticed.
  text << "log.level=" << config.logging.level << "\nlog.logpath=" << config.logging.log_path
       << "\naddress=" << config.address
       << "\nport=" << config.port << "\nmetricsPath=" << config.metrics_path
       << "\nnextdns.api_key=" << config.nextdns.api_key
       << "\nnextdns.profile_id=" << config.nextdns.profile_id << "\nnextdns.window=";
  // An unset window is written differently from a zero one: "window: 0s" prints 0, a missing
  // window prints "<unset>". Without the distinction a decoder that confused the two would pass.
  if (config.nextdns.window) {
    text << config.nextdns.window->count();
  } else {
    text << "<unset>";
  }
  text << "\nnextdns.profiles=";
  if (config.nextdns.profiles) {
    text << "[";
    // Quotes and a comma around each entry keep three states apart: an unset list is "<unset>", an
    // empty one is "[]", and a list with one empty text is "["",]".
    for (const std::string& profile : *config.nextdns.profiles) text << "\"" << profile << "\",";
    text << "]";
  } else {
    text << "<unset>";
  }
  text << "\n";
  return text.str();
}

// The record as the server holds it before the load: the defaults with the
// credentials of the environment.
Config Before() {
  // A copy, so that decoding into it in one case cannot change the defaults for the next.
  Config config = DefaultConfig();
  // The credentials are not empty, so a test can tell a key that was left alone (still "envkey")
  // from one that a null cleared to "". The assignment replaces the whole section, which leaves
  // window and profiles unset.
  config.nextdns = NextDNSConfig{.api_key = "envkey", .profile_id = "envprofile"};
  return config;
}

// Pins the starting values that the decoding tests build on, for example the port 9876 that must
// survive a bad port value.
TEST(DefaultConfig, HoldsTheBuiltInValues) {
  const Config& defaults = DefaultConfig();
  EXPECT_EQ(defaults.logging.level, "info");
  EXPECT_EQ(defaults.logging.log_path, "/var/log/corvane/fathomly.log");
  EXPECT_EQ(defaults.address, "0.0.0.0");
  EXPECT_EQ(defaults.port, 9876);
  EXPECT_EQ(defaults.metrics_path, "/metrics");
  EXPECT_EQ(defaults.nextdns.api_key, "");
  EXPECT_EQ(defaults.nextdns.profile_id, "");
}

// A document and its effect, written as a change to the starting record rather than as a full
// record, so that a row names only what it is about.
struct DecodeCase {
  const char* document;
  std::function<void(Config&)> change;  // what the document changes in Before()
};

// A key that is absent keeps the value from before the load, which is how defaults and environment
// credentials survive a partial document. A key written with null is different: it empties a text
// or sets the port to 0.
TEST(DecodeConfig, SetsOnlyTheFieldsWritten) {
  // Numbers follow YAML's notations: 0x1F is 1 * 16 + 15 = 31, underscores are dropped, and
  // fractions are cut toward zero, so 9876.9 gives 9876 and -1.5 gives -1. In a text field the
  // same kind of scalar stays as written, so 0123 keeps its leading zero.
  const DecodeCase cases[] = {
      {"address: 127.0.0.1\n", [](Config& c) { c.address = "127.0.0.1"; }},
      // maxage and maxsize are accepted when well-formed and change nothing:
      // the log file is never rotated.
      {"log:\n  maxage: 1h30m\n", [](Config&) {}},
      {"log:\n  maxage: 168h\n", [](Config&) {}},
      {"log:\n  maxage: 3600\n", [](Config&) {}},
      {"log:\n  maxage: 2.9\n", [](Config&) {}},
      {"log:\n  maxage: \"90s\"\n", [](Config&) {}},
      {"log:\n  maxage:\n", [](Config&) {}},
      {"log:\n  level: debug\n  logpath: \"\"\n  maxsize: 5\n",
       [](Config& c) {
         c.logging.level = "debug";
         // An empty text that is written out counts as a value and replaces the default log path.
         c.logging.log_path = "";
       }},
      {"port: 9876.9\n", [](Config& c) { c.port = 9876; }},
      {"port: -1.5\n", [](Config& c) { c.port = -1; }},
      {"port: 0x1F\n", [](Config& c) { c.port = 31; }},
      {"port: 1_000\n", [](Config& c) { c.port = 1000; }},
      {"port: +80\n", [](Config& c) { c.port = 80; }},
      {"port: -9223372036854775808\n", [](Config& c) { c.port = INT64_MIN; }},
      {"port: ~\n", [](Config& c) { c.port = 0; }},
      {"port:\n", [](Config& c) { c.port = 0; }},
      // Text fields keep plain scalars as written.
      {"nextdns:\n  profile_id: 0123\n", [](Config& c) { c.nextdns.profile_id = "0123"; }},
      {"nextdns:\n  api_key: true\n", [](Config& c) { c.nextdns.api_key = "true"; }},
      {"nextdns:\n  api_key: 2001-01-01\n", [](Config& c) { c.nextdns.api_key = "2001-01-01"; }},
      {"nextdns:\n  api_key: 1e3\n", [](Config& c) { c.nextdns.api_key = "1e3"; }},
      {"nextdns:\n  api_key: 'x'\n", [](Config& c) { c.nextdns.api_key = "x"; }},
      {"nextdns:\n  api_key: \"ab#cd\" # note\n", [](Config& c) { c.nextdns.api_key = "ab#cd"; }},
      {"nextdns:\n  api_key: a:b\n", [](Config& c) { c.nextdns.api_key = "a:b"; }},
      {"nextdns:\n  api_key: ~\n", [](Config& c) { c.nextdns.api_key = ""; }},
      {"nextdns: {api_key: k, profile_id: p}\n",
       [](Config& c) { c.nextdns = NextDNSConfig{.api_key = "k", .profile_id = "p"}; }},
      // The optional settings: a window in the duration notation (a bare
      // number counts nanoseconds, as everywhere), a list of profiles; null
      // leaves them unset, an empty list is a list.
      {"nextdns:\n  window: 24h\n", [](Config& c) { c.nextdns.window = std::chrono::hours{24}; }},
      {"nextdns:\n  window: 1h30m\n",
       [](Config& c) { c.nextdns.window = std::chrono::minutes{90}; }},
      {"nextdns:\n  window: \"15m\"\n",
       [](Config& c) { c.nextdns.window = std::chrono::minutes{15}; }},
      {"nextdns:\n  window: 0s\n", [](Config& c) { c.nextdns.window = nanoseconds{0}; }},
      {"nextdns:\n  window: 3600\n", [](Config& c) { c.nextdns.window = nanoseconds{3600}; }},
      {"nextdns:\n  window:\n", [](Config&) {}},
      {"nextdns:\n  profiles: [abc123, 0123]\n",
       [](Config& c) {
         // List entries are text as well, so the unquoted 0123 stays "0123" and does not become a
         // number.
         c.nextdns.profiles = std::vector<std::string>{"abc123", "0123"};
       }},
      {"nextdns:\n  profiles:\n    - abc123\n    - \"x y\"\n",
       [](Config& c) {
         c.nextdns.profiles = std::vector<std::string>{"abc123", "x y"};
       }},
      {"nextdns:\n  profiles: []\n",
       [](Config& c) { c.nextdns.profiles = std::vector<std::string>{}; }},
      {"nextdns:\n  profiles:\n", [](Config&) {}},
      {"nextdns:\n  profiles: [~]\n",
       [](Config& c) { c.nextdns.profiles = std::vector<std::string>{""}; }},
      // Keys are matched exactly; unknown keys are ignored at every level.
      {"metricspath: /x\nlog:\n  logPath: /y\nnextdns:\n  API_KEY: z\n", [](Config&) {}},
      {"extra:\n  deep: [1, {a: b}]\n", [](Config&) {}},
      {"metricsPath: /probe\n", [](Config& c) { c.metrics_path = "/probe"; }},
      // Null sections empty their fields.
      {"log:\n",
       [](Config& c) {
         c.logging = logger::Config{.level = "", .log_path = ""};
       }},
      {"log: null\n",
       [](Config& c) {
         c.logging = logger::Config{.level = "", .log_path = ""};
       }},
      {"nextdns:\n", [](Config& c) { c.nextdns = NextDNSConfig{}; }},
      // Nothing to decode.
      {"", [](Config&) {}},
      {"# only a comment\n", [](Config&) {}},
      {"---\n", [](Config&) {}},
      {"~\n", [](Config&) {}},
      // Repeated keys: the last one counts. Line ends, anchors.
      {"port: 1\nport: 2\n", [](Config& c) { c.port = 2; }},
      {"address: a\r\nport: 5\r\n",
       [](Config& c) {
         c.address = "a";
         c.port = 5;
       }},
      {"base: &b 7\nport: *b\n", [](Config& c) { c.port = 7; }},
  };
  for (const auto& c : cases) {
    Config got = Before();
    const Status status = DecodeConfig(c.document, got);
    // The streamed message is evaluated only when the assertion fails, so status.error() is not
    // called on a successful status.
    ASSERT_TRUE(status.ok()) << c.document << ": " << status.error().message;
    // The expected record starts from the same state and receives only the row's change. A field
    // that the decoder touched without being asked therefore shows up as a difference.
    Config want = Before();
    c.change(want);
    EXPECT_EQ(Describe(got), Describe(want)) << c.document;
  }
}

// How much of the message a row holds depends on the test. For wrong types it leaves out the
// heading "yaml: unmarshal errors:", which the loop adds; for malformed documents it is the
// complete text.
struct ErrorCase {
  const char* document;
  const char* message;
};

// These documents are well-formed YAML, but a value does not fit its field. The message gives the
// value's own line, its YAML type, its text if it is a scalar, and the type that was wanted.
TEST(DecodeConfig, ReportsValuesOfTheWrongType) {
  const ErrorCase cases[] = {
      {"port: \"9876\"\n", "line 1: cannot unmarshal !!str `9876` into int64"},
      {"port: abc\n", "line 1: cannot unmarshal !!str `abc` into int64"},
      {"port: true\n", "line 1: cannot unmarshal !!bool `true` into int64"},
      {"port: yes\n", "line 1: cannot unmarshal !!bool `yes` into int64"},
      {"port: 9223372036854775808\n", "line 1: cannot unmarshal !!int `9223372...` into int64"},
      {"port: 1e19\n", "line 1: cannot unmarshal !!float `1e19` into int64"},
      {"port: .inf\n", "line 1: cannot unmarshal !!float `.inf` into int64"},
      {"port: .nan\n", "line 1: cannot unmarshal !!float `.nan` into int64"},
      {"port: 2001-01-01\n", "line 1: cannot unmarshal !!timestamp `2001-01-01` into int64"},
      {"port: [1]\n", "line 1: cannot unmarshal !!seq into int64"},
      {"port: {a: 1}\n", "line 1: cannot unmarshal !!map into int64"},
      {"address: [a]\n", "line 1: cannot unmarshal !!seq into string"},
      {"address:\n  a: 1\n", "line 2: cannot unmarshal !!map into string"},
      {"log:\n  maxage: 7d\n", "line 2: cannot unmarshal !!str `7d` into time.Duration"},
      {"log:\n  maxage: true\n", "line 2: cannot unmarshal !!bool `true` into time.Duration"},
      {"log:\n  maxsize: 10MB\n", "line 2: cannot unmarshal !!str `10MB` into int64"},
      {"log: 5\n", "line 1: cannot unmarshal !!int `5` into logger.Config"},
      {"nextdns: abc\n", "line 1: cannot unmarshal !!str `abc` into exporter.NextDNSConfig"},
      {"nextdns:\n  window: 1d\n", "line 2: cannot unmarshal !!str `1d` into time.Duration"},
      {"nextdns:\n  window: soon\n", "line 2: cannot unmarshal !!str `soon` into time.Duration"},
      {"nextdns:\n  window: [1h]\n", "line 2: cannot unmarshal !!seq into time.Duration"},
      {"nextdns:\n  profiles: abc123\n", "line 2: cannot unmarshal !!str `abc123` into []string"},
      {"nextdns:\n  profiles: {a: b}\n", "line 2: cannot unmarshal !!map into []string"},
      {"nextdns:\n  profiles: [a, [b]]\n", "line 2: cannot unmarshal !!seq into string"},
      {"- a\n- b\n", "line 1: cannot unmarshal !!seq into exporter.Config"},
      {"hello\n", "line 1: cannot unmarshal !!str `hello` into exporter.Config"},
      // Values of 11 bytes or more are shortened; 10 bytes are not.
      {"port: abcdefghij\n", "line 1: cannot unmarshal !!str `abcdefghij` into int64"},
      {"port: abcdefghijk\n", "line 1: cannot unmarshal !!str `abcdefg...` into int64"},
      // Every bad value is listed, in document order.
      {"port: x\naddress: [1]\nlog:\n  maxsize: z\n",
       "line 1: cannot unmarshal !!str `x` into int64\n"
       "  line 2: cannot unmarshal !!seq into string\n"
       "  line 4: cannot unmarshal !!str `z` into int64"},
  };
  for (const auto& c : cases) {
    Config got = Before();
    const Status status = DecodeConfig(c.document, got);
    ASSERT_FALSE(status.ok()) << c.document;
    // One heading covers all the errors, and each error stands on its own line after two spaces. A
    // row with several errors therefore carries the line breaks and indents between them itself.
    EXPECT_EQ(status.error().message, std::string("yaml: unmarshal errors:\n  ") + c.message)
        << c.document;
  }
}

// A value of the wrong type does not stop the decoding: the address after it is stored, and the
// bad port keeps its earlier value. A caller that sees a failure must not assume that the record
// is unchanged.
TEST(DecodeConfig, GoodValuesBesideABadOneAreStillRead) {
  Config got = Before();
  ASSERT_FALSE(DecodeConfig("port: x\naddress: 10.0.0.1\n", got).ok());
  EXPECT_EQ(got.address, "10.0.0.1");
  EXPECT_EQ(got.port, 9876);
}

// Here the text is not valid YAML at all, so decoding does not start. The message is a single line
// without the heading used for wrong types.
TEST(DecodeConfig, ReportsMalformedDocumentsWithTheirLine) {
  const ErrorCase cases[] = {
      {"port: 1\n  address: x\n", "yaml: line 2: mapping values are not allowed in this context"},
      {"nextdns:\n  api_key: k\n    profile_id: p\n",
       "yaml: line 3: mapping values are not allowed in this context"},
      {"port: [1, 2\n", "yaml: line 2: did not find expected ',' or ']'"},
      {"nextdns: {api_key: k\n", "yaml: line 2: did not find expected ',' or '}'"},
      {"port: *missing\n", "yaml: line 1: unknown anchor referenced"},
      {"key: @x\n", "yaml: line 1: found character that cannot start any token"},
      // A quote that never closes would otherwise swallow the rest of the file.
      {"nextdns:\n  api_key: \"abc\n  profile_id: p\nport: 1\n",
       "yaml: line 2: found unexpected end of stream"},
      {"nextdns:\n  api_key: 'abc\n", "yaml: line 2: found unexpected end of stream"},
      {"port: 1\naddress: !!str &a \"x\n", "yaml: line 2: found unexpected end of stream"},
      {"\"port: 1\n", "yaml: line 1: found unexpected end of stream"},
  };
  for (const auto& c : cases) {
    Config got = Before();
    const Status status = DecodeConfig(c.document, got);
    ASSERT_FALSE(status.ok()) << c.document;
    EXPECT_EQ(status.error().message, c.message) << c.document;
    // The record must be exactly as before, in contrast to a wrong type, where the good values are
    // still stored.
    EXPECT_EQ(Describe(got), Describe(Before())) << c.document;
  }
}

// The counterpart to the unclosed quotes above: text in which a quote character is easily mistaken
// for the closing one, or in which the closing one comes late, must not be reported as unclosed.
TEST(DecodeConfig, QuotedValuesThatCloseAreRead) {
  // Each document sets the port to 2, in most of them on the line after the quoted value. Reading
  // 2 thus shows that the quote was closed at the right place and the rest was not swallowed.
  const std::string documents[] = {
      "address: \"a\\\"b\"\nport: 2\n",      // an escaped double quote
      "address: 'it''s'\nport: 2\n",         // a doubled single quote
      "address: \"a\\\\\"\nport: 2\n",       // an escaped backslash before the end
      "address: \"one\n  two\"\nport: 2\n",  // a quoted value over two lines
      "address: !!str &x \"a\"\nport: 2\n",  // a tag and an anchor before it
      "\"port\": 2\n",                       // a quoted key
  };
  for (const std::string& document : documents) {
    Config got = Before();
    const Status status = DecodeConfig(document, got);
    EXPECT_TRUE(status.ok()) << document << ": " << status.error().message;
    EXPECT_EQ(got.port, 2) << document;
  }
}

// Hostile-looking input has to come back as a status, without a crash or an endless loop.
TEST(DecodeConfig, AnswersBinaryDeepAndSelfReferringInput) {
  struct OddCase {
    std::string document;
    std::string message_start;  // empty: decodes
  };
  const OddCase cases[] = {
      {std::string("\x00\x01\xff\xfe port: 1", 11), "yaml: "},
      {std::string(100000, '['), "yaml: line 1: "},
      {std::string(100000, '{'), "yaml: line 1: "},
      {"a: &a [*a]\nport: 1\n", ""},
  };
  for (const auto& c : cases) {
    Config got = Before();
    const Status status = DecodeConfig(c.document, got);
    if (c.message_start.empty()) {
      // The document is cut to 20 bytes in the failure text, since two of them are 100000 bytes
      // long.
      EXPECT_TRUE(status.ok()) << c.document.substr(0, 20) << ": " << status.error().message;
    } else {
      ASSERT_FALSE(status.ok()) << c.document.substr(0, 20);
      // Only the start is compared, so the exact wording after "yaml: " or the line number is left
      // open for such input.
      EXPECT_EQ(status.error().message.substr(0, c.message_start.size()), c.message_start);
    }
  }
}

}  // namespace
}  // namespace fathomly::config
