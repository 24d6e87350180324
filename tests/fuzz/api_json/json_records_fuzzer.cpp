// libFuzzer target: every body through the decoder of every report. Beyond
// "no crash, no leak, no undefined behaviour", it checks three promises of
// the decoding: a decoded text is always valid UTF-8, a body is only ever
// accepted when it is one well-formed JSON value once its strings are
// repaired, and no accepted body holds more than kMaxReportRows rows.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "api/json_decoding.h"
#include "api/utf8_repair.h"

namespace {

using namespace fathomly::api;

bool IsValidUTF8(std::string_view text) {
  // Re-running the repair over the text as a JSON string must change nothing.
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  return !RepairJSONStrings(quoted).has_value();
}

void Require(bool condition) {
  if (!condition) std::abort();
}

void Check(std::string_view body, const fathomly::Result<Rows>& result) {
  if (!result.ok()) return;
  Require(result->size() <= kMaxReportRows);
  const auto repaired = RepairJSONStrings(body);
  Require(nlohmann::json::accept(repaired ? std::string_view(*repaired) : body));
  for (const Row& row : *result) {
    for (const std::string& label : row.labels) Require(IsValidUTF8(label));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  for (const ReportDefinition& report : Reports()) Check(body, DecodeRows(report, body));
  return 0;
}
