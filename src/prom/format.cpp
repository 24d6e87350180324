/*
 * Maps each format to its Content-Type text and to the serializer that writes it. Encode reserves
 * room from an estimate, has one serializer write into the body, and returns either the body or
 * the serializer's error, so a partly written body is dropped on failure. The two switches must
 * agree, since a scraper reads the body by the type announced.
 */
#include "prom/format.h"

#include "prom/openmetrics_serializer.h"
#include "prom/protobuf_serializer.h"
#include "prom/text_serializer.h"

namespace fathomly::prom {

std::string_view ContentType(Format format) {
  switch (format) {
    case Format::kText:
      return "text/plain; version=0.0.4; charset=utf-8";
    case Format::kOpenMetrics_0_0_1:
      return "application/openmetrics-text; version=0.0.1; charset=utf-8";
    case Format::kOpenMetrics_1_0_0:
      return "application/openmetrics-text; version=1.0.0; charset=utf-8";
    case Format::kProtoDelimited:
      return "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; "
             "encoding=delimited";
    case Format::kProtoText:
      return "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; "
             "encoding=text";
    case Format::kProtoCompactText:
      return "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; "
             "encoding=compact-text";
  }
  // Reached only by a value outside the enumerators, which is announced as plain text.
  return "text/plain; version=0.0.4; charset=utf-8";
}

namespace {

// Room for the whole body in one allocation for typical samples.
std::size_t EstimatedSize(const std::vector<prometheus::MetricFamily>& families) {
  // Rough allowances for punctuation, numbers and keywords, not limits: a low total costs another
  // allocation, a high one some unused memory.
  constexpr std::size_t kPerFamily = 64;
  constexpr std::size_t kPerSample = 32;
  constexpr std::size_t kPerLabel = 8;
  std::size_t size = 0;
  for (const auto& family : families) {
    // The name counts twice because the text format repeats it in the HELP and TYPE lines. A
    // 10-byte name with 30 bytes of help and one unlabelled sample comes to 114 + 42 = 156.
    size += kPerFamily + 2 * family.name.size() + family.help.size();
    for (const auto& sample : family.metric) {
      size += kPerSample + family.name.size();
      for (const auto& label : sample.label)
        size += kPerLabel + label.name.size() + label.value.size();
    }
  }
  return size;
}

}  // namespace

Result<std::string> Encode(Format format, const std::vector<prometheus::MetricFamily>& families) {
  std::string body;
  body.reserve(EstimatedSize(families));
  Status written;
  switch (format) {
    case Format::kText:
      written = WriteText(families, body);
      break;
    case Format::kOpenMetrics_0_0_1:
    // Both versions get the same body; only the Content-Type tells them apart.
    case Format::kOpenMetrics_1_0_0:
      written = WriteOpenMetrics(families, body);
      break;
    case Format::kProtoDelimited:
      written = WriteDelimitedProtobuf(families, body);
      break;
    case Format::kProtoText:
      written = WriteProtoText(families, body);
      break;
    case Format::kProtoCompactText:
      written = WriteProtoCompactText(families, body);
      break;
  }
  if (!written) return written.error();
  return body;
}

}  // namespace fathomly::prom
