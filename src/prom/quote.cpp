#include "prom/quote.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>

#include "prom/float_format.h"
#include "prom/metric_type.h"
#include "prom/names.h"
#include "prom/proto_text.h"
#include "prom/sample_value.h"

namespace fathomly::prom {
namespace {

// Length of the well-formed UTF-8 sequence at the start of `text`, or 0.
std::size_t Utf8SequenceLength(std::string_view text) {
  const auto lead = static_cast<std::uint8_t>(text[0]);
  std::size_t length = 1;
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
  } else if (lead >= 0x80) {
    return 0;
  }
  if (length > text.size() || !IsValidUtf8(text.substr(0, length))) return 0;
  return length;
}

bool AppendCommonEscape(std::string& out, char c) {
  switch (c) {
    case '"':
      out += "\\\"";
      return true;
    case '\\':
      out += "\\\\";
      return true;
    case '\n':
      out += "\\n";
      return true;
    case '\r':
      out += "\\r";
      return true;
    case '\t':
      out += "\\t";
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string QuoteText(std::string_view text) {
  std::string out = "\"";
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    const auto byte = static_cast<std::uint8_t>(c);
    if (AppendCommonEscape(out, c)) {
      ++i;
    } else if (byte < 0x20 || byte == 0x7F) {
      out += fmt::format("\\x{:02x}", byte);
      ++i;
    } else if (byte < 0x80) {
      out += c;
      ++i;
    } else if (const std::size_t length = Utf8SequenceLength(text.substr(i)); length > 0) {
      out.append(text.substr(i, length));
      i += length;
    } else {
      out += fmt::format("\\x{:02x}", byte);
      ++i;
    }
  }
  out += '"';
  return out;
}

namespace {

void AppendProtoTextDouble(std::string& out, double value) {
  if (std::isnan(value)) {
    out += "nan";
  } else if (std::isinf(value)) {
    out += value > 0 ? "inf" : "-inf";
  } else {
    AppendShortestFloat(out, value);
  }
}

void AppendValueMessage(std::string& out, std::string_view field, double value) {
  out += field;
  out += ":<value:";
  AppendProtoTextDouble(out, value);
  out += " > ";
}

}  // namespace

std::string CompactMetricText(const prometheus::ClientMetric& sample, prometheus::MetricType type) {
  std::string out;
  for (const auto& label : sample.label) {
    out += "label:<name:";
    AppendProtoTextString(out, label.name);
    out += " value:";
    AppendProtoTextString(out, label.value);
    out += " > ";
  }
  AppendValueMessage(out, ProtoValueFieldName(type), SampleValue(sample, type));
  if (sample.timestamp_ms != 0) out += fmt::format("timestamp_ms:{} ", sample.timestamp_ms);
  return out;
}

}  // namespace fathomly::prom
