#include "prom/format.h"

#include "prom/openmetrics_serializer.h"
#include "prom/protobuf_serializer.h"
#include "prom/text_serializer.h"

namespace fathomly::prom {

std::string_view ContentType(Format format) {
  switch (format) {
    case Format::Text:
      return "text/plain; version=0.0.4; charset=utf-8";
    case Format::OpenMetrics_0_0_1:
      return "application/openmetrics-text; version=0.0.1; charset=utf-8";
    case Format::OpenMetrics_1_0_0:
      return "application/openmetrics-text; version=1.0.0; charset=utf-8";
    case Format::ProtoDelimited:
      return "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; "
             "encoding=delimited";
    case Format::ProtoText:
      return "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; "
             "encoding=text";
    case Format::ProtoCompactText:
      return "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; "
             "encoding=compact-text";
  }
  return "text/plain; version=0.0.4; charset=utf-8";
}

Result<std::string> Encode(Format format, const std::vector<prometheus::MetricFamily>& families) {
  std::string body;
  Status written;
  switch (format) {
    case Format::Text:
      written = WriteText(families, body);
      break;
    case Format::OpenMetrics_0_0_1:
    case Format::OpenMetrics_1_0_0:
      written = WriteOpenMetrics(families, body);
      break;
    case Format::ProtoDelimited:
      written = WriteDelimitedProtobuf(families, body);
      break;
    case Format::ProtoText:
      written = WriteProtoText(families, body);
      break;
    case Format::ProtoCompactText:
      written = WriteProtoCompactText(families, body);
      break;
  }
  if (!written) return written.error();
  return body;
}

}  // namespace fathomly::prom
