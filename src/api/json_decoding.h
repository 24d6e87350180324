#pragma once
// Decoding of the nine analytics answers into their records.
//
// A body must hold exactly one JSON value. null is an empty record; an object
// fills the record from its member "data" (an array of rows, or null);
// anything else fails. Member names match in any letter case, a later
// duplicate wins, null leaves a field at its zero value, texts are repaired
// to valid UTF-8, and a value of the wrong kind anywhere fails the whole
// answer: a caller never sees a partly decoded report.

#include <string_view>

#include "api/records.h"
#include "utils/result.h"

namespace fathomly::api {

Result<StatusResponse> DecodeStatusResponse(std::string_view body);
Result<DomainsResponse> DecodeDomainsResponse(std::string_view body);
Result<DevicesResponse> DecodeDevicesResponse(std::string_view body);
Result<ProtocolsResponse> DecodeProtocolsResponse(std::string_view body);
Result<QueryTypesResponse> DecodeQueryTypesResponse(std::string_view body);
Result<IPVersionsResponse> DecodeIPVersionsResponse(std::string_view body);
Result<DNSSECResponse> DecodeDNSSECResponse(std::string_view body);
Result<EncryptionResponse> DecodeEncryptionResponse(std::string_view body);
Result<DestinationsResponse> DecodeDestinationsResponse(std::string_view body);

}  // namespace fathomly::api
