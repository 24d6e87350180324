// libFuzzer target: every body through the nine report decoders. Beyond
// "no crash, no leak, no undefined behaviour", it checks two promises of the
// decoding: a decoded text is always valid UTF-8, and a body is only ever
// accepted when it is one well-formed JSON value once its strings are
// repaired.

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

bool IsValidUtf8(std::string_view text) {
  // Re-running the repair over the text as a JSON string must change nothing.
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  return !RepairJsonStrings(quoted).has_value();
}

void Require(bool condition) {
  if (!condition) std::abort();
}

template <typename Row>
void CheckTexts(const Row& row);

void CheckTexts(const Status& r) { Require(IsValidUtf8(r.Status)); }
void CheckTexts(const BlockedDomain& r) {
  Require(IsValidUtf8(r.Domain) && IsValidUtf8(r.Root) && IsValidUtf8(r.Tracker));
}
void CheckTexts(const Device& r) {
  Require(IsValidUtf8(r.ID) && IsValidUtf8(r.Name) && IsValidUtf8(r.Model) &&
          IsValidUtf8(r.LocalIP));
}
void CheckTexts(const Protocol& r) { Require(IsValidUtf8(r.Protocol)); }
void CheckTexts(const QueryType& r) { Require(IsValidUtf8(r.Type) && IsValidUtf8(r.Name)); }
void CheckTexts(const IPVersion& r) { Require(IsValidUtf8(r.Version)); }
void CheckTexts(const DNSSECData& r) { Require(IsValidUtf8(r.Validated)); }
void CheckTexts(const EncryptionData& r) { Require(IsValidUtf8(r.Encrypted)); }
void CheckTexts(const Destination& r) { Require(IsValidUtf8(r.Code) && IsValidUtf8(r.Name)); }

template <typename Response, typename Row>
void Check(std::string_view body, const fathomly::Result<Response>& result,
           std::vector<Row> Response::*rows) {
  if (!result.ok()) return;
  const auto repaired = RepairJsonStrings(body);
  Require(nlohmann::json::accept(repaired ? std::string_view(*repaired) : body));
  for (const Row& row : (*result).*rows) CheckTexts(row);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  Check(body, DecodeStatusResponse(body), &StatusResponse::Statuses);
  Check(body, DecodeDomainsResponse(body), &DomainsResponse::BlockedDomains);
  Check(body, DecodeDevicesResponse(body), &DevicesResponse::Devices);
  Check(body, DecodeProtocolsResponse(body), &ProtocolsResponse::Protocols);
  Check(body, DecodeQueryTypesResponse(body), &QueryTypesResponse::QueryTypes);
  Check(body, DecodeIPVersionsResponse(body), &IPVersionsResponse::IPVersions);
  Check(body, DecodeDNSSECResponse(body), &DNSSECResponse::Data);
  Check(body, DecodeEncryptionResponse(body), &EncryptionResponse::Data);
  Check(body, DecodeDestinationsResponse(body), &DestinationsResponse::Destinations);
  return 0;
}
