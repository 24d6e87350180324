// The JSON acceptance rules: bodies and the rows they decode into, or the
// failure they cause.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "api/json_decoding.h"
#include "api/reports.h"
#include "api/status_totals.h"

namespace fathomly::api {
namespace {

// Rows as text: labels and count joined by ",", rows by " | "; "fails: <error>"
// on failure.
std::string Text(const Result<Rows>& result) {
  // Gives each outcome one comparable string. A row with the labels "FR" and "France" and the
  // count 6 becomes "FR,France,6". A good answer without rows becomes the empty string, which
  // differs from any failure.
  if (!result.ok()) return "fails: " + result.error().message;
  std::string text;
  for (const Row& row : *result) {
    // An empty text can stand for "no row yet", because every row adds at least its count.
    if (!text.empty()) text += " | ";
    for (const std::string& label : row.labels) text += label + ",";
    // The count is a variant, and fmt prints whichever type it holds. Floats come out in their
    // shortest exact form, so 12.0 prints as "12" and 1e3 as "1000".
    text += std::visit([](auto count) { return fmt::format("{}", count); }, row.count);
  }
  return text;
}

// The reports by the path segment that names them.
namespace Report {
constexpr std::string_view Status = "status";
constexpr std::string_view Domains = "domains";
constexpr std::string_view Devices = "devices";
constexpr std::string_view Protocols = "protocols";
constexpr std::string_view QueryTypes = "queryTypes";
constexpr std::string_view IPVersions = "ipVersions";
constexpr std::string_view DNSSEC = "dnssec";
constexpr std::string_view Encryption = "encryption";
constexpr std::string_view Destinations = "destinations";
}  // namespace Report

// The result of FindReport is dereferenced untested, so report must be a segment it knows.
std::string Decode(std::string_view report, std::string_view body) {
  return Text(DecodeRows(*FindReport(report), body));
}

// One line of the table below. The name becomes part of the test's name, so it must be unique and
// hold nothing but letters, digits and underscores.
struct Case {
  const char* name;
  std::string_view report;
  // Some bodies are split into adjacent literals after a hex escape. Such an escape takes every
  // hex digit that follows, so in "\xFF" "b" the break keeps the b out of the escape.
  std::string body;
  // Each label is followed by a comma, even when it is empty. For a device, ",TV,,,0" therefore
  // means no id, the name TV, no model, no address and a count of zero.
  std::string rows;  // expected Decode() text; "fails" matches any failure
};

class Decoding : public ::testing::TestWithParam<Case> {};

// Failures are compared by prefix alone, so the wording of an error can change without touching
// the table. When rows are expected and decoding fails, the error text shows up in the mismatch.
TEST_P(Decoding, GivesTheExpectedRowsOrFails) {
  const std::string got = Decode(GetParam().report, GetParam().body);
  if (GetParam().rows == "fails") {
    EXPECT_TRUE(got.starts_with("fails: ")) << got;
  } else {
    EXPECT_EQ(got, GetParam().rows);
  }
}

// A devices answer with one row whose members are given by `members`.
std::string DeviceRow(const std::string& members) { return R"({"data":[{)" + members + "}]}"; }

// Some expectations are easy to misread. Invalid UTF-8 gives one replacement character per byte,
// not per sequence: E2 82 gives two and ED A0 80 three. Member names match through Unicode case
// folding, so U+017F stands for s and the Kelvin sign for k. Status counts are 64-bit integers:
// 9223372036854775807 passes, one more fails, and so does 12.0, which the domains report reads as
// 12. A number too small for a float becomes 0, while one too large fails.
const Case kCases[] = {
    // Every report with its own members.
    {"StatusRows", Report::Status,
     R"({"data":[{"status":"default","queries":10},{"status":"blocked","queries":-3}]})",
     "default,10 | blocked,-3"},
    {"DomainRows", Report::Domains,
     R"({"data":[{"domain":"ads.example.com","root":"example.com","tracker":"adco","queries":4.5}]})",
     "ads.example.com,example.com,adco,4.5"},
    {"DeviceRows", Report::Devices,
     DeviceRow(
         R"("id":"8TD1G","name":"Kitchen iPad","model":"iPad","localip":"192.168.1.7","queries":12)"),
     "8TD1G,Kitchen iPad,iPad,192.168.1.7,12"},
    {"ProtocolRows", Report::Protocols, R"({"data":[{"protocol":"DNS-over-HTTPS","queries":1}]})",
     "DNS-over-HTTPS,1"},
    {"QueryTypeRows", Report::QueryTypes, R"({"data":[{"type":"28","name":"AAAA","queries":2}]})",
     "28,AAAA,2"},
    {"IPVersionRows", Report::IPVersions, R"({"data":[{"version":"6","queries":3}]})", "6,3"},
    {"DNSSECRows", Report::DNSSEC, R"({"data":[{"validated":"true","queries":4}]})", "true,4"},
    {"EncryptionRows", Report::Encryption, R"({"data":[{"encrypted":"false","queries":5}]})",
     "false,5"},
    {"DestinationRows", Report::Destinations,
     R"({"data":[{"code":"FR","name":"France","queries":6}]})", "FR,France,6"},

    // Exactly one value, white space around it allowed.
    {"EmptyBody", Report::Domains, "", "fails"},
    {"OnlyWhiteSpace", Report::Domains, " \n\t", "fails"},
    {"WhiteSpaceAround", Report::Domains, " \r\n{\"data\":[]}\n\t ", ""},
    {"TextAfterValue", Report::Domains, R"({"data":[]} x)", "fails"},
    {"SecondValue", Report::Domains, R"({"data":[]}{})", "fails"},
    {"ByteOrderMark", Report::Domains, "\xEF\xBB\xBF{\"data\":[]}", "fails"},
    {"TrailingComma", Report::Domains, R"({"data":[],})", "fails"},
    {"Comment", Report::Domains, "{\"data\":[]} // done", "fails"},
    {"SyntaxErrorAfterGoodRows", Report::Protocols,
     R"({"data":[{"protocol":"UDP"},{"protocol":}]})", "fails"},

    // The top level.
    {"TopLevelNull", Report::Status, "null", ""},
    {"NoData", Report::Domains, R"({"meta":{"pagination":{"cursor":null}}})", ""},
    {"DataNull", Report::Domains, R"({"data":null})", ""},
    {"DataEmpty", Report::Domains, R"({"data":[]})", ""},
    {"TopLevelArray", Report::Domains, R"([{"domain":"a"}])", "fails"},
    {"TopLevelString", Report::Domains, R"("data")", "fails"},
    {"TopLevelNumber", Report::Domains, "1", "fails"},
    {"TopLevelBool", Report::Domains, "true", "fails"},
    {"DataObject", Report::Domains, R"({"data":{"domain":"a"}})", "fails"},
    {"DataString", Report::Domains, R"({"data":"a"})", "fails"},
    {"DataCapitalised", Report::Protocols, R"({"Data":[{"protocol":"TCP"}]})", "TCP,0"},
    {"OtherMembersIgnored", Report::Protocols,
     R"({"meta":{"x":[1,{"data":2}],"y":null},"data":[{"protocol":"TCP","extra":{"a":[true]},"n":1}],"z":"q"})",
     "TCP,0"},
    {"LaterDataReplacesEarlier", Report::Protocols,
     R"({"data":[{"protocol":"UDP"},{"protocol":"TCP"}],"data":[{"protocol":"DoT"}]})", "DoT,0"},
    {"LaterDataNullEmpties", Report::Protocols, R"({"data":[{"protocol":"UDP"}],"data":null})", ""},

    // Rows.
    {"NullRow", Report::Devices, R"({"data":[null,{"id":"a"}]})", ",,,,0 | a,,,,0"},
    {"NumberRow", Report::Devices, R"({"data":[1]})", "fails"},
    {"ArrayRow", Report::Devices, R"({"data":[[]]})", "fails"},
    {"StringRow", Report::Devices, R"({"data":["a"]})", "fails"},
    {"AbsentMembersAreEmpty", Report::Devices, DeviceRow(R"("name":"TV")"), ",TV,,,0"},
    {"NullMembersAreEmpty", Report::Devices,
     DeviceRow(R"("id":null,"name":null,"model":null,"localip":null,"queries":null)"), ",,,,0"},

    // Member names: any letter case, later duplicates win.
    {"LocalIPCapitalI", Report::Devices, DeviceRow(R"("localIp":"10.0.0.1")"), ",,,10.0.0.1,0"},
    {"LocalIPMixedCase", Report::Devices, DeviceRow(R"("LOCALip":"10.0.0.2")"), ",,,10.0.0.2,0"},
    {"LaterDuplicateWins", Report::Devices, DeviceRow(R"("name":"a","name":"b")"), ",b,,,0"},
    {"LaterDuplicateInOtherCaseWins", Report::Devices,
     DeviceRow(R"("NAME":"a","name":"b","Name":"c")"), ",c,,,0"},
    {"LaterNullClears", Report::Devices, DeviceRow(R"("name":"a","NAME":null)"), ",,,,0"},
    {"LongSFoldsToS", Report::Status, "{\"data\":[{\"\\u017ftatu\\u017f\":\"default\"}]}",
     "default,0"},
    {"KelvinSignFoldsToK", Report::Domains,
     "{\"data\":[{\"trac\xE2\x84\xAA"
     "er\":\"t\"}]}",
     ",,t,0"},
    {"NearMissIgnored", Report::Devices, DeviceRow(R"("local_ip":"1","localipv4":"2","nam":"3")"),
     ",,,,0"},

    // Texts.
    {"Escapes", Report::Protocols, R"({"data":[{"protocol":"a\"b\\c\/d\u00e9\n"}]})",
     "a\"b\\c/d\xC3\xA9\n,0"},
    {"SurrogatePair", Report::Protocols, R"({"data":[{"protocol":"\ud83d\ude00"}]})",
     "\xF0\x9F\x98\x80,0"},
    {"LoneHighSurrogate", Report::Protocols, R"({"data":[{"protocol":"a\ud800b"}]})",
     "a\xEF\xBF\xBD"
     "b,0"},
    {"LoneLowSurrogate", Report::Protocols, R"({"data":[{"protocol":"\uDC00"}]})",
     "\xEF\xBF\xBD,0"},
    {"HighThenPair", Report::Protocols, R"({"data":[{"protocol":"\ud800\ud83d\ude00"}]})",
     "\xEF\xBF\xBD\xF0\x9F\x98\x80,0"},
    {"HighAtEnd", Report::Protocols, R"({"data":[{"protocol":"\ud800"}]})", "\xEF\xBF\xBD,0"},
    {"InvalidByte", Report::Protocols,
     "{\"data\":[{\"protocol\":\"a\xFF"
     "b\"}]}",
     "a\xEF\xBF\xBD"
     "b,0"},
    {"TruncatedSequence", Report::Protocols, "{\"data\":[{\"protocol\":\"\xE2\x82\"}]}",
     "\xEF\xBF\xBD\xEF\xBF\xBD,0"},
    {"OverlongSlash", Report::Protocols, "{\"data\":[{\"protocol\":\"\xC0\xAF\"}]}",
     "\xEF\xBF\xBD\xEF\xBF\xBD,0"},
    {"EncodedSurrogate", Report::Protocols, "{\"data\":[{\"protocol\":\"\xED\xA0\x80\"}]}",
     "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD,0"},
    {"ValidMultiByte", Report::Destinations,
     "{\"data\":[{\"code\":\"CI\",\"name\":\"C\xC3\xB4te d\xE2\x80\x99Ivoire \xF0\x9F\x87\xA8\"}]}",
     "CI,C\xC3\xB4te d\xE2\x80\x99Ivoire \xF0\x9F\x87\xA8,0"},
    {"InvalidByteInIgnoredKey", Report::Protocols, "{\"data\":[{\"\xFF\":1,\"protocol\":\"x\"}]}",
     "x,0"},
    {"InvalidByteOutsideString", Report::Protocols, "{\"data\":[\xFF]}", "fails"},
    {"RawControlCharacter", Report::Protocols, "{\"data\":[{\"protocol\":\"a\x01\"}]}", "fails"},
    {"BadEscape", Report::Protocols, R"({"data":[{"protocol":"\x"}]})", "fails"},

    // Numbers: floats everywhere but the status report.
    {"FloatFraction", Report::Domains, R"({"data":[{"queries":2.5}]})", ",,,2.5"},
    {"FloatExponent", Report::Domains, R"({"data":[{"queries":1e3}]})", ",,,1000"},
    {"FloatWhole", Report::Domains, R"({"data":[{"queries":12.0}]})", ",,,12"},
    {"FloatBeyondUnsigned", Report::Domains, R"({"data":[{"queries":18446744073709551616}]})",
     ",,,1.8446744073709552e+19"},
    {"FloatTooLarge", Report::Domains, R"({"data":[{"queries":1e400}]})", "fails"},
    {"FloatTooLargeNegative", Report::Domains, R"({"data":[{"queries":-1e400}]})", "fails"},
    {"FloatUnderflowIsZero", Report::Domains, R"({"data":[{"queries":1e-400}]})", ",,,0"},
    {"FloatFromString", Report::Domains, R"({"data":[{"queries":"3"}]})", "fails"},
    {"FloatFromBool", Report::Domains, R"({"data":[{"queries":true}]})", "fails"},
    {"FloatFromObject", Report::Domains, R"({"data":[{"queries":{}}]})", "fails"},
    {"NaNLiteral", Report::Domains, R"({"data":[{"queries":NaN}]})", "fails"},
    {"IntegerStatus", Report::Status, R"({"data":[{"queries":9223372036854775807}]})",
     ",9223372036854775807"},
    {"IntegerStatusMinimum", Report::Status, R"({"data":[{"queries":-9223372036854775808}]})",
     ",-9223372036854775808"},
    {"IntegerStatusFraction", Report::Status, R"({"data":[{"queries":2.5}]})", "fails"},
    {"IntegerStatusWholeFraction", Report::Status, R"({"data":[{"queries":12.0}]})", "fails"},
    {"IntegerStatusExponent", Report::Status, R"({"data":[{"queries":1e3}]})", "fails"},
    {"IntegerStatusTooLarge", Report::Status, R"({"data":[{"queries":9223372036854775808}]})",
     "fails"},
    {"IntegerStatusTooSmall", Report::Status, R"({"data":[{"queries":-9223372036854775809}]})",
     "fails"},

    // A kind mismatch in any row fails the whole report.
    {"TextFromNumber", Report::QueryTypes,
     R"({"data":[{"type":"1","name":"A"},{"type":28,"name":"AAAA"}]})", "fails"},
    {"TextFromBool", Report::DNSSEC, R"({"data":[{"validated":"false"},{"validated":true}]})",
     "fails"},
    {"EncryptedFromBool", Report::Encryption, R"({"data":[{"encrypted":false}]})", "fails"},
    {"TextFromArray", Report::Destinations, R"({"data":[{"code":["FR"]}]})", "fails"},
    {"TextFromObject", Report::IPVersions, R"({"data":[{"version":{"v":4}}]})", "fails"},
    {"StatusFromNumber", Report::Status, R"({"data":[{"status":1,"queries":1}]})", "fails"},
};

// The lambda replaces gtest's running numbers with the case names, so a failure reads
// Rules/Decoding.GivesTheExpectedRowsOrFails/NullRow. The "Rules/" prefix also keeps these tests
// apart from the plain TEST(Decoding, ...) ones below.
INSTANTIATE_TEST_SUITE_P(Rules, Decoding, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Pins the exact wording, which the table leaves open. The first row is good and the second is
// not, so the test also shows that a later row is enough to fail the answer.
TEST(Decoding, KindMismatchErrorNamesTheMemberAndTheKinds) {
  const Result<Rows> result =
      DecodeRows(*FindReport("dnssec"), R"({"data":[{"validated":"true"},{"validated":true}]})");
  // An ASSERT, because the next line reads the error, which a successful result does not have.
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message, "cannot decode bool into member \"validated\" of type text");
}

TEST(Decoding, DeeplyNestedIgnoredValueIsSkipped) {
  // Well-formed JSON, 100000 arrays deep, inside a member the report ignores. A parser that
  // recursed once per level could run out of stack here. The wanted row comes after the nested
  // value, so the test passes only if decoding goes on correctly behind it.
  const std::string nested = std::string(100000, '[') + std::string(100000, ']');
  EXPECT_EQ(Decode(Report::Protocols, R"({"meta":)" + nested + R"(,"data":[{"protocol":"x"}]})"),
            "x,0");
}

TEST(Decoding, ManyRowsKeepTheirOrder) {
  std::string body = R"({"data":[)";
  std::string expected;
  // 1000 rows is exactly the most an answer may hold, as the row cap tests below show, so this
  // number cannot be raised on its own.
  for (int i = 0; i < 1000; ++i) {
    if (i > 0) {
      body += ',';
      expected += " | ";
    }
    // Doubled braces are fmt's escape for single ones: for i = 7 the row is
    // {"version":"v7","queries":7}, and the expected text is "v7,7".
    body += fmt::format(R"({{"version":"v{}","queries":{}}})", i, i);
    expected += fmt::format("v{},{}", i, i);
  }
  body += "]}";
  EXPECT_EQ(Decode(Report::IPVersions, body), expected);
}

// "[" then `count` copies of row, comma-separated, then "]".
std::string RowArray(std::string_view row, std::size_t count) {
  // Three copies of "{}" give "[{},{},{}]", and a count of 0 gives "[]".
  std::string array = "[";
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) array += ',';
    array += row;
  }
  return array + "]";
}

// An empty error marks a case that must succeed, and only then is rows compared.
struct RowCapCase {
  const char* name;
  std::string_view report;
  std::string body;
  std::size_t rows;   // decoded rows; 0 when the answer fails
  std::string error;  // the failure's text, when it fails
};

// gtest calls this to print a parameter. Without it a listing would show the members themselves,
// and the body of AMillionEmptyRows alone is about 3 MB.
void PrintTo(const RowCapCase& c, std::ostream* out) { *out << c.name; }

class RowCap : public ::testing::TestWithParam<RowCapCase> {};

// Rows are counted as they begin, whatever they hold: an answer fails at the
// row after the last one allowed, naming its report.
TEST_P(RowCap, AnswerFailsPastTheCapAndNamesItsReport) {
  const RowCapCase& c = GetParam();
  const Result<Rows> result = DecodeRows(*FindReport(c.report), c.body);
  if (c.error.empty()) {
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ(result->size(), c.rows);
  } else {
    // The row count is printed when the assertion fails, that is, when decoding succeeded after
    // all and the result does have a size.
    ASSERT_FALSE(result.ok()) << result->size() << " rows";
    EXPECT_EQ(result.error().message, c.error);
  }
}

// The bodies are sized by kMaxReportRows, but the expected messages spell out 1000 and
// StatusRowsToo uses 1001, so a change of the constant needs changes here as well. The messages
// name a report in words, "query types", and not by its path segment "queryTypes".
// EachDataCountedAlone has 1000 rows and then 3: counted together they would pass the cap, so its
// success shows that the count starts again with each "data".
INSTANTIATE_TEST_SUITE_P(
    Cases, RowCap,
    ::testing::Values(
        RowCapCase{"EmptyRowsUpToTheCap", Report::Domains,
                   R"({"data":)" + RowArray("{}", kMaxReportRows) + "}", kMaxReportRows, ""},
        RowCapCase{"OneEmptyRowPastTheCap", Report::Domains,
                   R"({"data":)" + RowArray("{}", kMaxReportRows + 1) + "}", 0,
                   "the domains answer holds more than 1000 rows"},
        RowCapCase{"NullRowsCountToo", Report::QueryTypes,
                   R"({"data":)" + RowArray("null", kMaxReportRows + 1) + "}", 0,
                   "the query types answer holds more than 1000 rows"},
        // A million rows of an answer under the size limit stop at the cap.
        RowCapCase{"AMillionEmptyRows", Report::Destinations,
                   R"({"data":)" + RowArray("{}", 1000000) + "}", 0,
                   "the destinations answer holds more than 1000 rows"},
        RowCapCase{"StatusRowsToo", Report::Status,
                   R"({"data":)" + RowArray(R"({"status":"default","queries":1})", 1001) + "}", 0,
                   "the status answer holds more than 1000 rows"},
        // A later "data" replaces an earlier one: each is counted alone.
        RowCapCase{"EachDataCountedAlone", Report::Protocols,
                   R"({"data":)" + RowArray("{}", kMaxReportRows) + R"(,"data":)" +
                       RowArray("{}", 3) + "}",
                   3, ""},
        // Rows inside a skipped member are no rows.
        RowCapCase{"RowsOfAnotherMemberAreNotCounted", Report::Protocols,
                   R"({"meta":)" + RowArray("{}", 5000) + R"(,"data":[{}]})", 1, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// In the table below a row is written as its labels and then its count, and the expected totals as
// total, allowed, blocked.
struct TotalsCase {
  const char* name;
  Rows rows;
  StatusTotals totals;
};

// Names the case in test listings instead of its bytes.
void PrintTo(const TotalsCase& totals_case, std::ostream* out) { *out << totals_case.name; }

class Totals : public ::testing::TestWithParam<TotalsCase> {};

// The totals are floating point but are compared exactly, since every expected value is a whole
// number that a double can hold.
TEST_P(Totals, SumTheDistinctStatusesAndTakeTheLastRowOfEach) {
  const StatusTotals got = TotalsOf(GetParam().rows);
  EXPECT_EQ(got.total_queries, GetParam().totals.total_queries);
  EXPECT_EQ(got.allowed_queries, GetParam().totals.allowed_queries);
  EXPECT_EQ(got.blocked_queries, GetParam().totals.blocked_queries);
}

// A status given twice counts once, with its later value: blocked 3, default 10, blocked 5 gives a
// total of 15 and 5 blocked. Names must match exactly to count as allowed or blocked, yet every
// distinct name adds to the total, so "Allowed" 7, "BLOCKED" 2, "default " 1 and "allowed" 5 give
// 15 with 5 allowed. NearestFloat uses 2^53 + 1, which a double cannot hold, so the total is 2^53.
INSTANTIATE_TEST_SUITE_P(
    Cases, Totals,
    ::testing::Values(
        TotalsCase{"DistinctStatusesAreSummed",
                   {{{"default"}, 10}, {{"allowed"}, 7}, {{"blocked"}, 3}},
                   {20, 7, 3}},
        TotalsCase{"EmptyAnswer", {}, {0, 0, 0}},
        TotalsCase{"NoDefaultRow", {{{"allowed"}, 7}, {{"blocked"}, 3}}, {10, 7, 3}},
        TotalsCase{"RepeatedStatusKeepsTheLaterValue",
                   {{{"blocked"}, 3}, {{"default"}, 10}, {{"blocked"}, 5}},
                   {15, 0, 5}},
        TotalsCase{"RepeatedDefaultCountsOnce", {{{"default"}, 4}, {{"default"}, 6}}, {6, 0, 0}},
        TotalsCase{"UnknownStatusesCountInTheTotal",
                   {{{"relayed"}, 4}, {{""}, 9}, {{"default"}, 1}},
                   {14, 0, 0}},
        TotalsCase{"CaseSensitive",
                   {{{"Allowed"}, 7}, {{"BLOCKED"}, 2}, {{"default "}, 1}, {{"allowed"}, 5}},
                   {15, 5, 0}},
        TotalsCase{
            "TheMocksAnswer",
            {{{"default"}, 148213}, {{"blocked"}, 23871}, {{"allowed"}, 1342}, {{"relayed"}, 57}},
            {173483, 1342, 23871}},
        TotalsCase{"NearestFloat", {{{"default"}, 9007199254740993}}, {9007199254740992.0, 0, 0}}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace fathomly::api
