/*
 * Decodes each body with a fresh RowDecoder, so no decoder state carries over.
 */
#include "api/json_decoding.h"

#include "api/row_decoder.h"

namespace fathomly::api {

Result<Rows> DecodeRows(const ReportDefinition& report, std::string_view body) {
  return RowDecoder(report).Decode(body);
}

}  // namespace fathomly::api
