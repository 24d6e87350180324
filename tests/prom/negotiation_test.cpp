/*
 * Runs tables of header values through NegotiateFormat and NegotiateGzip and pins the exact
 * strings that ContentType returns. An Accept header is turned into a Format, and ContentType
 * turns a Format into the reply header, so the two sets of expectations together cover what a
 * scraper is told about a body. The rows are independent and share no state. A new rule is covered
 * by adding a row, and the loops print the input of a row that fails.
 */
#include "prom/negotiation.h"

#include <gtest/gtest.h>

namespace fathomly::prom {
namespace {

// Each header is negotiated twice, once with OpenMetrics allowed and once without. The second
// result shows where the same header lands when its OpenMetrics entries have to be passed over.
struct AcceptCase {
  const char* accept;
  Format with_open_metrics;
  Format without_open_metrics;
};

// What Prometheus 2.x sends by default, and with protobuf negotiation on.
constexpr const char* kPrometheusDefault =
    "application/openmetrics-text;version=1.0.0,application/openmetrics-text;version=0.0.1;"
    "q=0.75,text/plain;version=0.0.4;q=0.5,*/*;q=0.1";
// Protobuf has no q here and so counts as 1, above the 0.8 of OpenMetrics. It therefore wins
// whether or not OpenMetrics is allowed.
constexpr const char* kPrometheusProtobuf =
    "application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=delimited,"
    "application/openmetrics-text;version=1.0.0;q=0.8,application/openmetrics-text;"
    "version=0.0.1;q=0.75,text/plain;version=0.0.4;q=0.5,*/*;q=0.1";

// Plain text is the answer when no entry matches, which covers the empty header and
// application/json. OpenMetrics without a version means 0.0.1, while an unknown version such as
// 2.0.0 matches nothing.
const AcceptCase kAcceptCases[] = {
    {"", Format::kText, Format::kText},
    {"*/*", Format::kText, Format::kText},
    {"application/json", Format::kText, Format::kText},
    {"text/plain", Format::kText, Format::kText},
    {"text/plain;version=0.0.4", Format::kText, Format::kText},
    {kPrometheusDefault, Format::kOpenMetrics_1_0_0, Format::kText},
    {kPrometheusProtobuf, Format::kProtoDelimited, Format::kProtoDelimited},
    {"application/openmetrics-text", Format::kOpenMetrics_0_0_1, Format::kText},
    {"application/openmetrics-text;version=0.0.1", Format::kOpenMetrics_0_0_1, Format::kText},
    {"application/openmetrics-text;version=2.0.0", Format::kText, Format::kText},
    // Higher quality wins over order; equal quality keeps the order given.
    {"text/plain;q=0.5,application/openmetrics-text;version=1.0.0", Format::kOpenMetrics_1_0_0,
     Format::kText},
    {"application/openmetrics-text;version=1.0.0,text/plain", Format::kOpenMetrics_1_0_0,
     Format::kText},
    {"text/plain,application/openmetrics-text;version=1.0.0", Format::kText, Format::kText},
    // A type that names no format falls through to the next.
    {"text/plain;version=0.0.5,application/openmetrics-text;version=1.0.0;q=0.2",
     Format::kOpenMetrics_1_0_0, Format::kText},
    {"application/vnd.google.protobuf;proto=other;encoding=delimited,"
     "application/openmetrics-text;version=1.0.0;q=0.5",
     Format::kOpenMetrics_1_0_0, Format::kText},
    {"application/vnd.google.protobuf;encoding=delimited", Format::kText, Format::kText},
    {"application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=text",
     Format::kProtoText, Format::kProtoText},
    {"application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;"
     "encoding=compact-text",
     Format::kProtoCompactText, Format::kProtoCompactText},
    // A quality that is not a number counts as 0.
    {"application/openmetrics-text;version=1.0.0;q=abc,text/plain;q=0.1", Format::kText,
     Format::kText},
    {"application/openmetrics-text;version=1.0.0;q=0.3,text/plain;q=nonsense",
     Format::kOpenMetrics_1_0_0, Format::kText},
    // Spaces around the parts are ignored; letter case is not.
    {" application/openmetrics-text ; version=1.0.0 ", Format::kOpenMetrics_1_0_0, Format::kText},
    {"Application/OpenMetrics-Text;version=1.0.0", Format::kText, Format::kText},
    {"garbage,,;;/,application/openmetrics-text;version=1.0.0", Format::kOpenMetrics_1_0_0,
     Format::kText},
};

TEST(NegotiateFormat, ChoosesAsPrometheusScrapersExpect) {
  for (const auto& c : kAcceptCases) {
    EXPECT_EQ(NegotiateFormat(c.accept, true), c.with_open_metrics) << c.accept;
    EXPECT_EQ(NegotiateFormat(c.accept, false), c.without_open_metrics) << c.accept;
  }
}

// Whole strings are compared, so the space after each semicolon and the order of the parameters
// count too. The text formats name a charset and the protobuf one does not.
TEST(ContentType, IsExactlyWhatScrapersRecognise) {
  EXPECT_EQ(ContentType(Format::kText), "text/plain; version=0.0.4; charset=utf-8");
  EXPECT_EQ(ContentType(Format::kOpenMetrics_1_0_0),
            "application/openmetrics-text; version=1.0.0; charset=utf-8");
  EXPECT_EQ(ContentType(Format::kOpenMetrics_0_0_1),
            "application/openmetrics-text; version=0.0.1; charset=utf-8");
  EXPECT_EQ(ContentType(Format::kProtoDelimited),
            "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; "
            "encoding=delimited");
}

struct GzipCase {
  std::vector<std::string> accept_encoding;  // one entry per header field
  bool gzip;
};

// Gzip must be rated strictly higher than sending the body as it is: 0.6 against 0.5 compresses,
// 0.5 against 0.5 does not. The rating of no compression comes from identity, or from * when
// identity is not named. If neither is there, any gzip quality above 0 is enough, even 0.001.
// Fields are weighed together, so "identity" in one and "gzip" in the next is a tie at 1 and gives
// false.
const GzipCase kGzipCases[] = {
    {{}, false},
    {{""}, false},
    {{"gzip"}, true},
    {{"gzip, deflate, br"}, true},
    {{"br, gzip"}, true},
    {{"identity"}, false},
    {{"*"}, false},
    {{"gzip;q=0"}, false},
    {{"gzip;q=0.000"}, false},
    {{"gzip;q=0.001"}, true},
    {{"gzip;q=1.0"}, true},
    {{"gzip ; q=0.8"}, true},
    {{"gzip;q=0.5, identity;q=0.6"}, false},
    {{"gzip;q=0.6, identity;q=0.5"}, true},
    {{"identity;q=0.5, gzip;q=0.50"}, false},
    {{"gzip;q=0.5, *;q=0.5"}, false},
    {{"gzip;q=0.6, *;q=0.5"}, true},
    {{"*;q=0.6, gzip;q=0.5"}, false},
    {{"identity;q=0, gzip;q=0.1"}, true},
    {{"identity;q=0, *;q=0"}, false},
    {{"GZIP"}, false},
    {{"x-gzip"}, false},
    // A malformed entry ends its field; later fields still count.
    {{"gzip;level=1"}, false},
    {{"deflate;level=1, gzip"}, false},
    {{"deflate;level=1", "gzip"}, true},
    {{"gzip;q=2"}, false},
    {{"gzip", "identity;q=0.5"}, true},
    {{"identity", "gzip"}, false},
};

TEST(NegotiateGzip, FollowsQualitiesOfGzipAgainstNoCompression) {
  for (const auto& c : kGzipCases) {
    std::string shown;
    // Brackets around each field keep {"gzip, br"} and {"gzip", "br"} apart in a failure message.
    for (const auto& field : c.accept_encoding) shown += "[" + field + "]";
    EXPECT_EQ(NegotiateGzip(c.accept_encoding), c.gzip) << shown;
  }
}

}  // namespace
}  // namespace fathomly::prom
