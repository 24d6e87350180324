#pragma once
// The records of the nine analytics reports, as the API sends them, and the
// totals that the status report is reduced to.

#include <cstdint>
#include <string>
#include <vector>

namespace fathomly::api {

struct Status {
  std::string Status;
  std::int64_t Queries = 0;  // the only integer count: the API counts these exactly
};

struct BlockedDomain {
  std::string Domain;
  std::string Root;
  std::string Tracker;
  double Queries = 0;
};

struct Device {
  std::string ID;
  std::string Name;
  std::string Model;
  std::string LocalIP;
  double Queries = 0;
};

struct Protocol {
  std::string Protocol;
  double Queries = 0;
};

struct QueryType {
  std::string Type;
  std::string Name;
  double Queries = 0;
};

struct IPVersion {
  std::string Version;
  double Queries = 0;
};

struct DNSSECData {
  std::string Validated;
  double Queries = 0;
};

struct EncryptionData {
  std::string Encrypted;
  double Queries = 0;
};

struct Destination {
  std::string Code;
  std::string Name;
  double Queries = 0;
};

// Each response holds the rows of the answer's "data" member, in order.
struct StatusResponse {
  std::vector<Status> Statuses;
};
struct DomainsResponse {
  std::vector<BlockedDomain> BlockedDomains;
};
struct DevicesResponse {
  std::vector<Device> Devices;
};
struct ProtocolsResponse {
  std::vector<Protocol> Protocols;
};
struct QueryTypesResponse {
  std::vector<QueryType> QueryTypes;
};
struct IPVersionsResponse {
  std::vector<IPVersion> IPVersions;
};
struct DNSSECResponse {
  std::vector<DNSSECData> Data;
};
struct EncryptionResponse {
  std::vector<EncryptionData> Data;
};
struct DestinationsResponse {
  std::vector<Destination> Destinations;
};

// The status report reduced to three figures.
struct StatusMetrics {
  double TotalQueries = 0;  // all queries, whatever their status
  double AllowedQueries = 0;
  double BlockedQueries = 0;
};

// Every query of the window has exactly one status ("default": resolved
// normally, "blocked", "allowed", and others the API may add), so the total
// is the sum over the distinct statuses. A later row with the same status
// (compared exactly) replaces the earlier one. The rows "allowed" and
// "blocked" give their own figures; a status without a row counts 0.
StatusMetrics TotalsOf(const StatusResponse& response);

}  // namespace fathomly::api
