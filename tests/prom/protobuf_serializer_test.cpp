#include "prom/protobuf_serializer.h"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>

#include "family_builders.h"
#include "prom/metrics.pb.h"

namespace fathomly::prom {
namespace {

namespace dto = io::prometheus::client;
using prometheus::MetricType;

// Splits a delimited body into its messages as a scraper reads them.
std::vector<dto::MetricFamily> DecodeDelimited(const std::string& body) {
  google::protobuf::io::CodedInputStream input(reinterpret_cast<const std::uint8_t*>(body.data()),
                                               static_cast<int>(body.size()));
  std::vector<dto::MetricFamily> families;
  std::uint32_t size = 0;
  while (input.ReadVarint32(&size)) {
    const auto limit = input.PushLimit(static_cast<int>(size));
    dto::MetricFamily family;
    EXPECT_TRUE(family.ParseFromCodedStream(&input));
    EXPECT_TRUE(input.ConsumedEntireMessage());
    input.PopLimit(limit);
    families.push_back(std::move(family));
  }
  EXPECT_EQ(input.CurrentPosition(), static_cast<int>(body.size()));
  return families;
}

TEST(DelimitedProtobuf, DecodesToTheSameFamilies) {
  const auto families = testing::MixedFamilies();
  std::string body;
  ASSERT_TRUE(WriteDelimitedProtobuf(families, body));
  const auto decoded = DecodeDelimited(body);
  ASSERT_EQ(decoded.size(), families.size());

  EXPECT_EQ(decoded[0].name(), "errors_total");
  EXPECT_EQ(decoded[0].help(), "Errors \"seen\".");
  EXPECT_EQ(decoded[0].type(), dto::COUNTER);
  ASSERT_EQ(decoded[0].metric_size(), 2);
  EXPECT_EQ(decoded[0].metric(1).label(0).name(), "cause");
  EXPECT_EQ(decoded[0].metric(1).label(0).value(), "gathering");
  EXPECT_EQ(decoded[0].metric(1).counter().value(), 3);
  EXPECT_TRUE(decoded[0].metric(0).has_counter());  // a zero count is still sent
  EXPECT_FALSE(decoded[0].metric(0).has_gauge());

  EXPECT_EQ(decoded[1].type(), dto::GAUGE);
  EXPECT_EQ(decoded[1].metric(0).label(1).value(), "Bob's \"phone\"\nC:\\");
  EXPECT_EQ(decoded[1].metric(0).gauge().value(), 12.5);
  EXPECT_EQ(decoded[1].metric(1).label(1).value(), "caf\xc3\xa9");
  EXPECT_FALSE(decoded[1].metric(1).has_timestamp_ms());

  EXPECT_EQ(decoded[2].type(), dto::UNTYPED);
  EXPECT_EQ(decoded[2].metric(0).label_size(), 0);
  EXPECT_EQ(decoded[2].metric(0).untyped().value(), 1);
}

TEST(DelimitedProtobuf, FramesLongMessagesWithMultiByteLengths) {
  std::vector<prometheus::ClientMetric> samples;
  for (int i = 0; i < 200; ++i) {
    samples.push_back(
        testing::Sample({{"device", "device-" + std::to_string(i)}}, i, MetricType::Gauge));
  }
  samples.back().timestamp_ms = 42;
  std::string body;
  ASSERT_TRUE(
      WriteDelimitedProtobuf({testing::Family("a", "h", MetricType::Gauge, samples),
                              testing::Family("b", "h", MetricType::Gauge, {samples.front()})},
                             body));
  ASSERT_GT(static_cast<unsigned char>(body[0]), 0x7F);  // the length takes more than one byte
  const auto decoded = DecodeDelimited(body);
  ASSERT_EQ(decoded.size(), 2U);
  ASSERT_EQ(decoded[0].metric_size(), 200);
  EXPECT_EQ(decoded[0].metric(199).label(0).value(), "device-199");
  EXPECT_EQ(decoded[0].metric(199).timestamp_ms(), 42);
  EXPECT_EQ(decoded[1].name(), "b");
}

TEST(ProtoTextFormats, ParseBackToTheSameMessages) {
  const auto families = testing::MixedFamilies();
  std::string text;
  ASSERT_TRUE(WriteProtoText(families, text));
  std::string compact;
  ASSERT_TRUE(WriteProtoCompactText(families, compact));
  EXPECT_EQ(std::count(compact.begin(), compact.end(), '\n'), 3);

  std::size_t start = 0;
  for (const auto& family : families) {
    dto::MetricFamily expected;
    ToProto(family, expected);
    const auto end = compact.find('\n', start);
    dto::MetricFamily parsed;
    ASSERT_TRUE(
        google::protobuf::TextFormat::ParseFromString(compact.substr(start, end - start), &parsed));
    EXPECT_EQ(parsed.SerializeAsString(), expected.SerializeAsString()) << family.name;
    start = end + 1;
  }
  dto::MetricFamily first;
  ToProto(families.front(), first);
  std::string first_text;
  ASSERT_TRUE(google::protobuf::TextFormat::PrintToString(first, &first_text));
  EXPECT_TRUE(text.starts_with(first_text));
}

TEST(DelimitedProtobuf, RefusesFamiliesWithoutSamples) {
  std::string body;
  const auto written =
      WriteDelimitedProtobuf({testing::Family("empty", "h", MetricType::Gauge, {})}, body);
  ASSERT_FALSE(written);
  EXPECT_NE(written.error().what().find("has no metrics"), std::string::npos);
}

}  // namespace
}  // namespace fathomly::prom
