/*
 * Turns label texts and whole samples into the one-line forms that error messages embed. QuoteText
 * goes through a string byte by byte and copies valid multi-byte characters whole.
 * CompactMetricText writes the labels first, then the one value field that the given type selects,
 * then the timestamp if there is one.
 */
#include "prom/quote.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>

#include "prom/float_format.h"
#include "prom/metric_type.h"
#include "prom/proto_text.h"
#include "prom/sample_value.h"
#include "utils/utf8.h"

namespace fathomly::prom {
namespace {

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
    // Tried before the control-character range, which also holds tab and line feed; the other way
    // round they would come out as \x09 and \x0a.
    if (AppendCommonEscape(out, c)) {
      ++i;
    } else if (byte < 0x20 || byte == 0x7F) {
      out += fmt::format("\\x{:02x}", byte);
      ++i;
    } else if (byte < 0x80) {
      out += c;
      ++i;
    } else if (const utils::DecodedCharacter decoded = utils::DecodeUTF8(text, i); decoded.valid) {
      out.append(text.substr(i, decoded.length));
      i += decoded.length;
    } else {
      // Takes one byte only, so a valid character right after it is still kept: the bytes ff 61
      // give \xffa between the quotes.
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
  // Zero stands for no timestamp, so a sample stamped exactly 0 prints none.
  if (sample.timestamp_ms != 0) out += fmt::format("timestamp_ms:{} ", sample.timestamp_ms);
  return out;
}

}  // namespace fathomly::prom
