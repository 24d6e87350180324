/*
 * Compares the hand-written protobuf encoders with the protobuf library itself. The same families
 * go through our writer and through ToProto, and the two outputs must be equal as bytes or as
 * text; other tests decode our output with the library and look at the fields. DecodeDelimited
 * undoes the framing that WriteDelimitedProtobuf adds, a varint length before each message.
 * MixedFamilies supplies ordinary input and AwkwardFamilies adds extreme values to it. The writers
 * report failure in their result, so each test checks that before it reads the output.
 */
#include "prom/protobuf_serializer.h"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "family_builders.h"
#include "prom/metrics.pb.h"

namespace fathomly::prom {
namespace {

namespace dto = io::prometheus::client;
using prometheus::MetricType;

// The same family built with the protobuf library: what our hand-written
// encoder must match byte for byte.
dto::MetricFamily ToProto(const prometheus::MetricFamily& family) {
  dto::MetricFamily message;
  message.set_name(family.name);
  message.set_help(family.help);
  switch (family.type) {
    case MetricType::Counter:
      message.set_type(dto::COUNTER);
      break;
    case MetricType::Gauge:
      message.set_type(dto::GAUGE);
      break;
    // Any type other than counter and gauge is sent as untyped. The second switch has to make the
    // same choice, or the type of the family and the value set in its samples would disagree.
    default:
      message.set_type(dto::UNTYPED);
      break;
  }
  for (const auto& sample : family.metric) {
    dto::Metric* metric = message.add_metric();
    for (const auto& label : sample.label) {
      dto::LabelPair* pair = metric->add_label();
      pair->set_name(label.name);
      pair->set_value(label.value);
    }
    switch (family.type) {
      case MetricType::Counter:
        // mutable_counter creates the inner message even when the value is 0, so a zero count is
        // present in the output. The gauge and untyped branches work the same way.
        metric->mutable_counter()->set_value(sample.counter.value);
        break;
      case MetricType::Gauge:
        metric->mutable_gauge()->set_value(sample.gauge.value);
        break;
      default:
        metric->mutable_untyped()->set_value(sample.untyped.value);
        break;
    }
    // A timestamp of 0 stands for none and is left out, so a sample taken exactly at the epoch
    // cannot be told from one without a time.
    if (sample.timestamp_ms != 0) metric->set_timestamp_ms(sample.timestamp_ms);
  }
  return message;
}

// Families that reach the corners of the encoding: escapes and bytes outside
// ASCII in the text form, values that need 17 digits, infinities, negative
// and multi-byte timestamps, long label values.
std::vector<prometheus::MetricFamily> AwkwardFamilies() {
  auto families = testing::MixedFamilies();
  auto gauge = [](double value) {
    // The label is only a rounded form of the value: 0.1 becomes "0.100000" and 5e-324 becomes
    // "0.000000". The exact number is in the sample itself.
    return testing::Sample({{"v", std::to_string(value)}}, value, MetricType::Gauge);
  };
  std::vector<prometheus::ClientMetric> samples = {gauge(0.1),
                                                   gauge(1.0 / 3),
                                                   gauge(-0.0),
                                                   gauge(1e300),
                                                   gauge(5e-324),
                                                   gauge(123456789012345678.0),
                                                   gauge(std::numeric_limits<double>::infinity()),
                                                   gauge(-std::numeric_limits<double>::infinity()),
                                                   gauge(std::numeric_limits<double>::quiet_NaN())};
  // A negative 64-bit number takes ten bytes as a varint, the longest there is. The timestamp on
  // the next line needs 41 bits and so takes six.
  samples[0].timestamp_ms = -1;
  samples[1].timestamp_ms = 1'700'000'000'123;
  // The value is 305 bytes long, more than the 127 that fit a one-byte length, so the lengths of
  // the label and of everything around it need two bytes or more.
  samples[2].label.push_back({"long", std::string(300, 'x') + "\t\x01\x7f\xff'"});
  families.push_back(testing::Family("awkward", "tab\there", MetricType::Gauge, samples));
  return families;
}

// Splits a delimited body into its messages as a scraper reads them.
std::vector<dto::MetricFamily> DecodeDelimited(const std::string& body) {
  google::protobuf::io::CodedInputStream input(reinterpret_cast<const std::uint8_t*>(body.data()),
                                               static_cast<int>(body.size()));
  std::vector<dto::MetricFamily> families;
  std::uint32_t size = 0;
  // Reading the length fails at the end of the input, which is what ends the loop. The position
  // check after it notices bytes that were left unread.
  while (input.ReadVarint32(&size)) {
    // A message does not mark its own end, so without the limit the parser would run on into the
    // next one. The old limit must be restored before the next length is read.
    const auto limit = input.PushLimit(static_cast<int>(size));
    dto::MetricFamily family;
    EXPECT_TRUE(family.ParseFromCodedStream(&input));
    // Parsing can also stop early without an error, so this confirms that it stopped exactly at
    // the limit.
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
  // Fatal, because the checks below index into the result. They also rely on the order of
  // MixedFamilies: a counter, a gauge, then an untyped family.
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
  // A sample without a timestamp must lack the field altogether; a 0 on the wire would claim a
  // time in 1970.
  EXPECT_FALSE(decoded[1].metric(1).has_timestamp_ms());

  EXPECT_EQ(decoded[2].type(), dto::UNTYPED);
  EXPECT_EQ(decoded[2].metric(0).label_size(), 0);
  EXPECT_EQ(decoded[2].metric(0).untyped().value(), 1);
}

// Two hundred samples push the first message far beyond 127 bytes. The small family behind it is
// found only if that long length is exactly right, since an error of one byte would shift
// everything after it.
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

TEST(DelimitedProtobuf, IsByteForByteWhatTheProtobufLibraryWrites) {
  for (const auto& family : AwkwardFamilies()) {
    std::string ours;
    // Families are written one at a time, so a mismatch is reported under the name of the family
    // that caused it.
    ASSERT_TRUE(WriteDelimitedProtobuf({family}, ours));
    const std::string message = ToProto(family).SerializeAsString();
    std::string theirs;
    google::protobuf::io::StringOutputStream stream(&theirs);
    {
      // The coded stream hands its last bytes to the string, and trims the unused buffer, when it
      // is destroyed. The inner block makes that happen before the comparison.
      google::protobuf::io::CodedOutputStream coded(&stream);
      coded.WriteVarint32(static_cast<std::uint32_t>(message.size()));
      coded.WriteString(message);
    }
    // Comparing bytes instead of numbers also covers NaN, which is not equal to itself, and the
    // sign of -0.0, which == would overlook.
    EXPECT_EQ(ours, theirs) << family.name;
  }
}

TEST(ProtoTextFormats, AreWhatTheProtobufPrintersWrite) {
  for (const auto& family : AwkwardFamilies()) {
    const dto::MetricFamily message = ToProto(family);
    std::string text;
    ASSERT_TRUE(WriteProtoText({family}, text));
    std::string expected;
    ASSERT_TRUE(google::protobuf::TextFormat::PrintToString(message, &expected));
    EXPECT_EQ(text, expected) << family.name;

    std::string compact;
    ASSERT_TRUE(WriteProtoCompactText({family}, compact));
    google::protobuf::TextFormat::Printer printer;
    printer.SetSingleLineMode(true);
    std::string single_line;
    ASSERT_TRUE(printer.PrintToString(message, &single_line));
    // Calling back() on an empty string is undefined, so this has to stop the test first.
    ASSERT_FALSE(single_line.empty());
    single_line.back() = '\n';  // the printer ends with a space, we end the line
    EXPECT_EQ(compact, single_line) << family.name;
  }
}

TEST(ProtoTextFormats, CompactTextIsOneLinePerFamilyAndParsesBack) {
  const auto families = testing::MixedFamilies();
  std::string compact;
  ASSERT_TRUE(WriteProtoCompactText(families, compact));
  // One label value in these families contains a line break. It must come out as an escape, or the
  // count would be 4 and the split below would cut a message in two.
  EXPECT_EQ(std::count(compact.begin(), compact.end(), '\n'), 3);
  std::size_t start = 0;
  for (const auto& family : families) {
    const auto end = compact.find('\n', start);
    dto::MetricFamily parsed;
    ASSERT_TRUE(
        google::protobuf::TextFormat::ParseFromString(compact.substr(start, end - start), &parsed));
    // Protobuf messages have no ==, so the parsed message and the expected one are compared in
    // serialised form.
    EXPECT_EQ(parsed.SerializeAsString(), ToProto(family).SerializeAsString()) << family.name;
    start = end + 1;
  }
}

// A family without samples is an error for the writer, not an empty message. The error arrives in
// the returned value and is not thrown.
TEST(DelimitedProtobuf, RefusesFamiliesWithoutSamples) {
  std::string body;
  const auto written =
      WriteDelimitedProtobuf({testing::Family("empty", "h", MetricType::Gauge, {})}, body);
  ASSERT_FALSE(written);
  EXPECT_NE(written.error().what().find("has no metrics"), std::string::npos);
}

}  // namespace
}  // namespace fathomly::prom
