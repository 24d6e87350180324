#include "api/json_decoding.h"

#include <utility>
#include <vector>

#include "api/row_decoder.h"

namespace fathomly::api {
namespace {

template <typename Row>
Result<std::vector<Row>> DecodeRows(std::string_view body,
                                    const std::vector<RowField<Row>>& fields) {
  return RowDecoder<Row>(fields).Decode(body);
}

// Wraps decoded rows into the response record whose one member holds them.
template <typename Response, typename Row>
Result<Response> DecodeInto(std::string_view body, const std::vector<RowField<Row>>& fields,
                            std::vector<Row> Response::*rows) {
  Result<std::vector<Row>> decoded = DecodeRows(body, fields);
  if (!decoded.ok()) return decoded.error();
  Response response;
  response.*rows = std::move(decoded).value();
  return response;
}

const std::vector<RowField<Status>> kStatusFields{
    {"status", &Status::Status},
    {"queries", &Status::Queries},
};
const std::vector<RowField<BlockedDomain>> kDomainFields{
    {"domain", &BlockedDomain::Domain},
    {"root", &BlockedDomain::Root},
    {"tracker", &BlockedDomain::Tracker},
    {"queries", &BlockedDomain::Queries},
};
const std::vector<RowField<Device>> kDeviceFields{
    {"id", &Device::ID},           {"name", &Device::Name},       {"model", &Device::Model},
    {"localip", &Device::LocalIP}, {"queries", &Device::Queries},
};
const std::vector<RowField<Protocol>> kProtocolFields{
    {"protocol", &Protocol::Protocol},
    {"queries", &Protocol::Queries},
};
const std::vector<RowField<QueryType>> kQueryTypeFields{
    {"type", &QueryType::Type},
    {"name", &QueryType::Name},
    {"queries", &QueryType::Queries},
};
const std::vector<RowField<IPVersion>> kIPVersionFields{
    {"version", &IPVersion::Version},
    {"queries", &IPVersion::Queries},
};
const std::vector<RowField<DNSSECData>> kDNSSECFields{
    {"validated", &DNSSECData::Validated},
    {"queries", &DNSSECData::Queries},
};
const std::vector<RowField<EncryptionData>> kEncryptionFields{
    {"encrypted", &EncryptionData::Encrypted},
    {"queries", &EncryptionData::Queries},
};
const std::vector<RowField<Destination>> kDestinationFields{
    {"code", &Destination::Code},
    {"name", &Destination::Name},
    {"queries", &Destination::Queries},
};

}  // namespace

Result<StatusResponse> DecodeStatusResponse(std::string_view body) {
  return DecodeInto(body, kStatusFields, &StatusResponse::Statuses);
}
Result<DomainsResponse> DecodeDomainsResponse(std::string_view body) {
  return DecodeInto(body, kDomainFields, &DomainsResponse::BlockedDomains);
}
Result<DevicesResponse> DecodeDevicesResponse(std::string_view body) {
  return DecodeInto(body, kDeviceFields, &DevicesResponse::Devices);
}
Result<ProtocolsResponse> DecodeProtocolsResponse(std::string_view body) {
  return DecodeInto(body, kProtocolFields, &ProtocolsResponse::Protocols);
}
Result<QueryTypesResponse> DecodeQueryTypesResponse(std::string_view body) {
  return DecodeInto(body, kQueryTypeFields, &QueryTypesResponse::QueryTypes);
}
Result<IPVersionsResponse> DecodeIPVersionsResponse(std::string_view body) {
  return DecodeInto(body, kIPVersionFields, &IPVersionsResponse::IPVersions);
}
Result<DNSSECResponse> DecodeDNSSECResponse(std::string_view body) {
  return DecodeInto(body, kDNSSECFields, &DNSSECResponse::Data);
}
Result<EncryptionResponse> DecodeEncryptionResponse(std::string_view body) {
  return DecodeInto(body, kEncryptionFields, &EncryptionResponse::Data);
}
Result<DestinationsResponse> DecodeDestinationsResponse(std::string_view body) {
  return DecodeInto(body, kDestinationFields, &DestinationsResponse::Destinations);
}

}  // namespace fathomly::api
