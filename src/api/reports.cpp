#include "api/reports.h"

#include <algorithm>

#include "api/status_totals.h"

namespace fathomly::api {
namespace {

constexpr LabelField kStatusFields[] = {{"status", "status"}};
constexpr MetricDefinition kStatusMetrics[] = {
    {"nextdns_queries_total", "Total number of queries."},
    {"nextdns_allowed_queries_total", "Total number of allowed queries."},
    {"nextdns_blocked_queries_total", "Total number of blocked queries."},
};

// Without a status the API ranks every domain queried, most of them allowed;
// the metric counts blocked queries per domain.
constexpr QueryParameter kBlockedDomainsQuery[] = {{"status", "blocked"}};
constexpr LabelField kDomainFields[] = {
    {"domain", "domain"}, {"root", "root"}, {"tracker", "tracker"}};
constexpr MetricDefinition kDomainMetrics[] = {
    {"nextdns_blocked_queries", "Number of blocked queries per domain."}};

// The API spells the local address "localIp"; the label is local_ip.
constexpr LabelField kDeviceFields[] = {
    {"id", "id"}, {"name", "name"}, {"model", "model"}, {"localIp", "local_ip"}};
constexpr MetricDefinition kDeviceMetrics[] = {
    {"nextdns_device_queries", "Number of queries per device."}};

constexpr LabelField kProtocolFields[] = {{"protocol", "protocol"}};
constexpr MetricDefinition kProtocolMetrics[] = {
    {"nextdns_protocol_queries", "Number of queries per protocol."}};

constexpr LabelField kQueryTypeFields[] = {{"type", "type"}, {"name", "name"}};
constexpr MetricDefinition kQueryTypeMetrics[] = {
    {"nextdns_type_queries", "Number of queries per type."}};

constexpr LabelField kIPVersionFields[] = {{"version", "version"}};
constexpr MetricDefinition kIPVersionMetrics[] = {
    {"nextdns_ip_version_queries", "Number of queries per IP version."}};

constexpr LabelField kDNSSECFields[] = {{"validated", "validated"}};
constexpr MetricDefinition kDNSSECMetrics[] = {
    {"nextdns_dnssec_queries", "Number of DNSSEC and non-DNSSEC queries."}};

constexpr LabelField kEncryptionFields[] = {{"encrypted", "encrypted"}};
constexpr MetricDefinition kEncryptionMetrics[] = {
    {"nextdns_encrypted_queries", "Number of encrypted and unencrypted queries."}};

// Without the type the API answers with servers rather than countries.
constexpr QueryParameter kDestinationQuery[] = {{"type", "countries"}};
constexpr LabelField kDestinationFields[] = {{"code", "code"}, {"name", "name"}};
constexpr MetricDefinition kDestinationMetrics[] = {
    {"nextdns_destination_queries", "Number of queries per geographic destination."}};

// Every query of the window has exactly one status, so the status report is
// read exactly and reduced to three totals.
std::vector<double> StatusTotalsAsValues(const Rows& rows) {
  const StatusTotals totals = TotalsOf(rows);
  return {totals.total_queries, totals.allowed_queries, totals.blocked_queries};
}

constexpr ReportDefinition kReports[] = {
    {.path = "status",
     .subject = "status",
     .fields = kStatusFields,
     .count_kind = CountKind::kInteger,
     .metrics = kStatusMetrics,
     .reduce = &StatusTotalsAsValues},
    {.path = "domains",
     .subject = "domains",
     .extra_query = kBlockedDomainsQuery,
     .fields = kDomainFields,
     .metrics = kDomainMetrics},
    {.path = "devices", .subject = "devices", .fields = kDeviceFields, .metrics = kDeviceMetrics},
    {.path = "protocols",
     .subject = "protocols",
     .fields = kProtocolFields,
     .metrics = kProtocolMetrics},
    {.path = "queryTypes",
     .subject = "query types",
     .fields = kQueryTypeFields,
     .metrics = kQueryTypeMetrics},
    {.path = "ipVersions",
     .subject = "IP versions",
     .fields = kIPVersionFields,
     .metrics = kIPVersionMetrics},
    {.path = "dnssec", .subject = "DNSSEC", .fields = kDNSSECFields, .metrics = kDNSSECMetrics},
    {.path = "encryption",
     .subject = "encryption",
     .fields = kEncryptionFields,
     .metrics = kEncryptionMetrics},
    {.path = "destinations",
     .subject = "destinations",
     .extra_query = kDestinationQuery,
     .fields = kDestinationFields,
     .metrics = kDestinationMetrics},
};

}  // namespace

double CountOf(const Row& row) {
  return std::visit([](auto count) { return static_cast<double>(count); }, row.count);
}

std::span<const ReportDefinition> Reports() { return kReports; }

const ReportDefinition* FindReport(std::string_view path) {
  const auto found = std::ranges::find(kReports, path, &ReportDefinition::path);
  return found != std::end(kReports) ? found : nullptr;
}

}  // namespace fathomly::api
