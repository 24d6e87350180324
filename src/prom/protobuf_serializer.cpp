#include "prom/protobuf_serializer.h"

#include <google/protobuf/text_format.h>

#include <cstdint>

#include "prom/family_check.h"
#include "prom/metrics.pb.h"

namespace fathomly::prom {
namespace {

namespace dto = io::prometheus::client;

dto::MetricType ToProtoType(prometheus::MetricType type) {
  switch (type) {
    case prometheus::MetricType::Counter:
      return dto::COUNTER;
    case prometheus::MetricType::Gauge:
      return dto::GAUGE;
    case prometheus::MetricType::Summary:
      return dto::SUMMARY;
    case prometheus::MetricType::Histogram:
      return dto::HISTOGRAM;
    case prometheus::MetricType::Untyped:
      break;
  }
  return dto::UNTYPED;
}

void AppendVarint(std::string& out, std::uint64_t value) {
  while (value >= 0x80) {
    out += static_cast<char>((value & 0x7F) | 0x80);
    value >>= 7;
  }
  out += static_cast<char>(value);
}

// Converts each family and hands the message to `write`; stops at the first
// family that fails its checks.
template <typename Write>
Status ForEachMessage(const std::vector<prometheus::MetricFamily>& families, Write write) {
  dto::MetricFamily message;  // reused: clearing keeps its allocations
  for (const auto& family : families) {
    if (auto checked = CheckFamily(family); !checked) return checked;
    ToProto(family, message);
    if (auto written = write(message); !written) return written;
  }
  return {};
}

Status PrintText(const dto::MetricFamily& message, bool single_line, std::string& out) {
  google::protobuf::TextFormat::Printer printer;
  printer.SetSingleLineMode(single_line);
  std::string text;
  if (!printer.PrintToString(message, &text)) {
    return Error{"cannot print metric family " + message.name() + " as protobuf text"};
  }
  out += text;
  if (single_line) {
    // The single-line printer ends with a space; one family per line.
    if (!out.empty() && out.back() == ' ') out.pop_back();
    out += '\n';
  }
  return {};
}

}  // namespace

void ToProto(const prometheus::MetricFamily& family, dto::MetricFamily& message) {
  message.Clear();
  message.set_name(family.name);
  message.set_help(family.help);
  message.set_type(ToProtoType(family.type));
  for (const auto& sample : family.metric) {
    dto::Metric* metric = message.add_metric();
    for (const auto& label : sample.label) {
      dto::LabelPair* pair = metric->add_label();
      pair->set_name(label.name);
      pair->set_value(label.value);
    }
    switch (family.type) {
      case prometheus::MetricType::Counter:
        metric->mutable_counter()->set_value(sample.counter.value);
        break;
      case prometheus::MetricType::Gauge:
        metric->mutable_gauge()->set_value(sample.gauge.value);
        break;
      default:
        metric->mutable_untyped()->set_value(sample.untyped.value);
        break;
    }
    if (sample.timestamp_ms != 0) metric->set_timestamp_ms(sample.timestamp_ms);
  }
}

Status WriteDelimitedProtobuf(const std::vector<prometheus::MetricFamily>& families,
                              std::string& out) {
  return ForEachMessage(families, [&out](const dto::MetricFamily& message) -> Status {
    const std::size_t size = message.ByteSizeLong();
    AppendVarint(out, size);
    const std::size_t start = out.size();
    out.resize(start + size);
    message.SerializeWithCachedSizesToArray(reinterpret_cast<std::uint8_t*>(out.data() + start));
    return {};
  });
}

Status WriteProtoText(const std::vector<prometheus::MetricFamily>& families, std::string& out) {
  return ForEachMessage(families, [&out](const dto::MetricFamily& message) {
    return PrintText(message, false, out);
  });
}

Status WriteProtoCompactText(const std::vector<prometheus::MetricFamily>& families,
                             std::string& out) {
  return ForEachMessage(
      families, [&out](const dto::MetricFamily& message) { return PrintText(message, true, out); });
}

}  // namespace fathomly::prom
