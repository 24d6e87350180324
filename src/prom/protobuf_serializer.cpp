/*
 * Writes metric families in three protobuf forms: length-delimited binary, indented text and
 * one-line text. All three go through ForEachFamily, which checks a family before it is written
 * and stops at the first failure, leaving the earlier families in out. The binary form states each
 * message's length ahead of its content, so the size functions mirror the append functions field
 * by field; a field added to one side only makes the lengths wrong and the stream unreadable. The
 * text forms share PrintFamily and leave the layout to TextWriter.
 */
#include "prom/protobuf_serializer.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "prom/family_check.h"
#include "prom/metric_type.h"
#include "prom/proto_text.h"
#include "prom/sample_value.h"

namespace fathomly::prom {
namespace {

// Field numbers and enum values of metrics.proto.
namespace field {
constexpr int kFamilyName = 1, kFamilyHelp = 2, kFamilyType = 3, kFamilyMetric = 4;
constexpr int kMetricLabel = 1, kMetricGauge = 2, kMetricCounter = 3, kMetricUntyped = 5,
              kMetricTimestamp = 6;
constexpr int kLabelName = 1, kLabelValue = 2;
constexpr int kValue = 1;  // of Gauge, Counter and Untyped
}  // namespace field

enum WireType { kVarint = 0, kFixed64 = 1, kLengthDelimited = 2 };

// The field of Metric that holds a sample's value, by the family's type.
int ValueField(prometheus::MetricType type) {
  // Has to agree with ProtoValueFieldName, which makes the same choice for the text forms.
  switch (type) {
    case prometheus::MetricType::Counter:
      return field::kMetricCounter;
    case prometheus::MetricType::Gauge:
      return field::kMetricGauge;
    default:
      return field::kMetricUntyped;
  }
}

// ---- Binary wire format ----------------------------------------------------

void AppendVarint(std::string& out, std::uint64_t value) {
  // Seven bits per byte, lowest first, with the high bit set on all but the last: 300 becomes 0xAC
  // 0x02.
  while (value >= 0x80) {
    out += static_cast<char>((value & 0x7F) | 0x80);
    value >>= 7;
  }
  out += static_cast<char>(value);
}

// Has to count exactly the bytes AppendVarint writes: 300 takes 2, and a negative number cast to
// unsigned takes 10.
std::size_t VarintSize(std::uint64_t value) {
  std::size_t size = 1;
  while (value >= 0x80) {
    value >>= 7;
    ++size;
  }
  return size;
}

void AppendTag(std::string& out, int number, WireType type) {
  // The low three bits carry the wire type: the gauge field, number 2 and length-delimited, gives
  // 2 * 8 + 2 = 18.
  AppendVarint(out, (static_cast<std::uint64_t>(number) << 3) | type);
}

// Tags of the fields below 16 take one byte, which is all these messages use.
constexpr std::size_t kTagSize = 1;

// Tag, length and content: 9 bytes of content take 1 + 1 + 9 = 11.
std::size_t BytesFieldSize(std::size_t length) { return kTagSize + VarintSize(length) + length; }

void AppendBytesField(std::string& out, int number, std::string_view bytes) {
  AppendTag(out, number, kLengthDelimited);
  AppendVarint(out, bytes.size());
  out += bytes;
}

void AppendDoubleField(std::string& out, int number, double value) {
  AppendTag(out, number, kFixed64);
  std::uint64_t bits = 0;
  // Copies the bit pattern without breaking aliasing rules. The shifts then put out the low byte
  // first on any host, as the wire format requires.
  std::memcpy(&bits, &value, sizeof bits);
  for (int i = 0; i < 8; ++i) out += static_cast<char>((bits >> (8 * i)) & 0xFF);
}

constexpr std::size_t kValueMessageSize = kTagSize + 8;  // Gauge, Counter, Untyped

std::size_t LabelSize(const prometheus::ClientMetric::Label& label) {
  return BytesFieldSize(label.name.size()) + BytesFieldSize(label.value.size());
}

std::size_t MetricSize(const prometheus::ClientMetric& sample) {
  // The value message has a fixed size because its double is written even when it is 0. A sample
  // with neither labels nor timestamp takes 11 bytes.
  std::size_t size = BytesFieldSize(kValueMessageSize);
  for (const auto& label : sample.label) size += BytesFieldSize(LabelSize(label));
  if (sample.timestamp_ms != 0) {
    size += kTagSize + VarintSize(static_cast<std::uint64_t>(sample.timestamp_ms));
  }
  return size;
}

std::size_t FamilySize(const prometheus::MetricFamily& family) {
  // For the name "up", an empty help and one such 11-byte sample the sum is 4 + 2 + 2 + 13 = 21.
  std::size_t size = BytesFieldSize(family.name.size()) + BytesFieldSize(family.help.size()) +
                     kTagSize + VarintSize(ProtoTypeNumber(family.type));
  for (const auto& sample : family.metric) size += BytesFieldSize(MetricSize(sample));
  return size;
}

// Fields in the order of their numbers, as protobuf writes them; every field
// that is set is written, zero values too (metrics.proto is proto2).
void AppendFamily(std::string& out, const prometheus::MetricFamily& family) {
  AppendBytesField(out, field::kFamilyName, family.name);
  AppendBytesField(out, field::kFamilyHelp, family.help);
  AppendTag(out, field::kFamilyType, kVarint);
  AppendVarint(out, ProtoTypeNumber(family.type));
  for (const auto& sample : family.metric) {
    AppendTag(out, field::kFamilyMetric, kLengthDelimited);
    AppendVarint(out, MetricSize(sample));
    for (const auto& label : sample.label) {
      AppendTag(out, field::kMetricLabel, kLengthDelimited);
      AppendVarint(out, LabelSize(label));
      AppendBytesField(out, field::kLabelName, label.name);
      AppendBytesField(out, field::kLabelValue, label.value);
    }
    // The value goes between labels and timestamp because its field number, 2, 3 or 5, lies
    // between 1 and 6.
    AppendTag(out, ValueField(family.type), kLengthDelimited);
    AppendVarint(out, kValueMessageSize);
    AppendDoubleField(out, field::kValue, SampleValue(sample, family.type));
    if (sample.timestamp_ms != 0) {
      AppendTag(out, field::kMetricTimestamp, kVarint);
      // A negative timestamp is sent as its 64-bit two's complement, as protobuf encodes int64.
      AppendVarint(out, static_cast<std::uint64_t>(sample.timestamp_ms));
    }
  }
}

// ---- Text format -----------------------------------------------------------

// Shortest of %.15g and %.17g that reads back as the same double, as the
// protobuf text format writes doubles.
void AppendDouble(std::string& out, double value) {
  // NaN does not equal itself, so the read-back test below could not settle it.
  if (std::isnan(value)) {
    out += "nan";
    return;
  }
  if (std::isinf(value)) {
    out += value < 0 ? "-inf" : "inf";
    return;
  }
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.15g", value);
  // 0.1 reads back from 15 digits. The double 0.1 + 0.2 gives "0.3" there, which reads back as
  // another double, so it is written again as 0.30000000000000004.
  if (std::strtod(buffer, nullptr) != value) std::snprintf(buffer, sizeof buffer, "%.17g", value);
  out += buffer;
}

// Writes nested fields either one per line, indented, or all on one line
// with a space after each, as the protobuf printers do.
class TextWriter {
 public:
  TextWriter(std::string& out, bool single_line) : out_(out), single_line_(single_line) {}

  void Open(std::string_view name) {
    Indent();
    out_ += name;
    out_ += " {";
    End();
    // Raised after the opening line is written, and lowered in Close before the closing one, so
    // both lines share an indent. Each Open needs its Close.
    ++depth_;
  }
  void Close() {
    --depth_;
    Indent();
    out_ += '}';
    End();
  }
  void String(const char* name, std::string_view value) {
    Start(name);
    AppendProtoTextString(out_, value);
    End();
  }
  void Word(const char* name, std::string_view word) {
    Start(name);
    out_ += word;
    End();
  }
  void Double(const char* name, double value) {
    Start(name);
    AppendDouble(out_, value);
    End();
  }

 private:
  void Indent() {
    if (!single_line_) out_.append(2 * depth_, ' ');
  }
  void Start(const char* name) {
    Indent();
    out_ += name;
    out_ += ": ";
  }
  void End() { out_ += single_line_ ? ' ' : '\n'; }

  std::string& out_;
  const bool single_line_;
  int depth_ = 0;
};

void PrintFamily(const prometheus::MetricFamily& family, bool single_line, std::string& out) {
  TextWriter text(out, single_line);
  text.String("name", family.name);
  text.String("help", family.help);
  text.Word("type", ProtoTypeName(family.type));
  for (const auto& sample : family.metric) {
    text.Open("metric");
    for (const auto& label : sample.label) {
      text.Open("label");
      text.String("name", label.name);
      text.String("value", label.value);
      text.Close();
    }
    text.Open(ProtoValueFieldName(family.type));
    text.Double("value", SampleValue(sample, family.type));
    text.Close();
    if (sample.timestamp_ms != 0) text.Word("timestamp_ms", std::to_string(sample.timestamp_ms));
    text.Close();
  }
  // A gauge "up" of 1 with an empty help gives name: "up" help: "" type: GAUGE metric { gauge {
  // value: 1 } } and a line feed.
  if (single_line) {
    // The single-line form ends with a space; one family per line instead.
    if (!out.empty() && out.back() == ' ') out.pop_back();
    out += '\n';
  }
}

template <typename Write>
Status ForEachFamily(const std::vector<prometheus::MetricFamily>& families, Write write) {
  for (const auto& family : families) {
    if (auto checked = CheckFamily(family); !checked) return checked;
    write(family);
  }
  return {};
}

}  // namespace

Status WriteDelimitedProtobuf(const std::vector<prometheus::MetricFamily>& families,
                              std::string& out) {
  return ForEachFamily(families, [&out](const prometheus::MetricFamily& family) {
    // The length prefix lets a reader split the stream, since protobuf messages do not mark their
    // own end.
    AppendVarint(out, FamilySize(family));
    AppendFamily(out, family);
  });
}

Status WriteProtoText(const std::vector<prometheus::MetricFamily>& families, std::string& out) {
  return ForEachFamily(families, [&out](const prometheus::MetricFamily& family) {
    PrintFamily(family, false, out);
  });
}

Status WriteProtoCompactText(const std::vector<prometheus::MetricFamily>& families,
                             std::string& out) {
  return ForEachFamily(
      families, [&out](const prometheus::MetricFamily& family) { PrintFamily(family, true, out); });
}

}  // namespace fathomly::prom
