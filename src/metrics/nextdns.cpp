#include "metrics/nextdns.h"

#include "api/nextdns_client.h"
#include "metrics/logger_adapter.h"

namespace fathomly::metrics {
namespace {

constexpr char kNamespace[] = "nextdns";

prom::DescPtr Gauge(const char* name, const char* help, std::vector<std::string> labels) {
  return prom::NewDesc(prom::BuildFQName(kNamespace, "", name), help, std::move(labels));
}

double SecondsBetween(std::chrono::steady_clock::time_point start,
                      std::chrono::steady_clock::time_point end) {
  return std::chrono::duration<double>(end - start).count();
}

}  // namespace

NextDNSMetrics::NextDNSMetrics(std::string profile_id, std::string api_key,
                               std::unique_ptr<api::Client> api_client,
                               std::shared_ptr<logger::Logger> own_logger, Clock clock_now)
    : totalQueries(Gauge("queries_total", "Total number of queries.", {"profile"})),
      totalAllowedQueries(
          Gauge("allowed_queries_total", "Total number of allowed queries.", {"profile"})),
      totalBlockedQueries(
          Gauge("blocked_queries_total", "Total number of blocked queries.", {"profile"})),
      blockedQueries(Gauge("blocked_queries", "Number of blocked queries per domain.",
                           {"profile", "domain", "root", "tracker"})),
      deviceQueries(Gauge("device_queries", "Number of queries per device.",
                          {"profile", "id", "name", "model", "local_ip"})),
      protocolQueries(
          Gauge("protocol_queries", "Number of queries per protocol.", {"profile", "protocol"})),
      typeQueries(
          Gauge("type_queries", "Number of queries per type.", {"profile", "type", "name"})),
      ipVersionQueries(
          Gauge("ip_version_queries", "Number of queries per IP version.", {"profile", "version"})),
      dnssecQueries(Gauge("dnssec_queries", "Number of DNSSEC and non-DNSSEC queries.",
                          {"profile", "validated"})),
      encryptedQueries(Gauge("encrypted_queries", "Number of encrypted and unencrypted queries.",
                             {"profile", "encrypted"})),
      destinationQueries(Gauge("destination_queries",
                               "Number of queries per geographic destination.",
                               {"profile", "code", "name"})),
      reportUp(Gauge("report_up",
                     "1 when this report's API call succeeded in this scrape, 0 when it failed.",
                     {"report"})),
      reportDuration(Gauge("report_duration_seconds",
                           "Duration of this report's API call in this scrape, in seconds.",
                           {"report"})),
      scrapeDuration(Gauge("scrape_duration_seconds",
                           "Duration of this scrape's nine report calls, in seconds.", {})),
      profile(std::move(profile_id)),
      apiKey(std::move(api_key)),
      client(std::move(api_client)),
      collector_logger(std::move(own_logger)),
      clock(std::move(clock_now)) {
  init(kNamespace);
}

void NextDNSMetrics::Describe(const prom::DescSink& sink) const {
  baseMetrics::Describe(sink);
  for (const prom::DescPtr& metric :
       {totalQueries, totalAllowedQueries, totalBlockedQueries, blockedQueries, deviceQueries,
        protocolQueries, typeQueries, ipVersionQueries, dnssecQueries, encryptedQueries,
        destinationQueries, reportUp, reportDuration, scrapeDuration}) {
    sink(metric);
  }
}

void NextDNSMetrics::logFailure(const char* message, const fathomly::Error& error) const {
  collector_logger->Error(message, {{"error", error.message}});
}

template <typename Response>
Result<Response> NextDNSMetrics::callReport(Result<Response> (api::Client::*report)() const,
                                            ReportOutcome& outcome) const {
  const auto start = clock();
  Result<Response> response = ((*client).*report)();
  outcome.seconds = SecondsBetween(start, clock());
  outcome.succeeded = response.ok();
  return response;
}

NextDNSMetrics::ReportOutcome NextDNSMetrics::collectStatus(const prom::MetricSink& sink) const {
  ReportOutcome outcome{.report = "status"};
  Result<api::StatusMetrics> status = callReport(&api::Client::CollectStatus, outcome);
  if (!status) {
    logFailure("error collecting status data", status.error());
    return outcome;
  }
  // All three totals are handed over, also when a figure is 0.
  sink(prom::NewConstMetric(totalQueries, prom::ValueType::Gauge, status->TotalQueries, {profile}));
  sink(prom::NewConstMetric(totalAllowedQueries, prom::ValueType::Gauge, status->AllowedQueries,
                            {profile}));
  sink(prom::NewConstMetric(totalBlockedQueries, prom::ValueType::Gauge, status->BlockedQueries,
                            {profile}));
  return outcome;
}

template <typename Response, typename Rows, typename Labels>
NextDNSMetrics::ReportOutcome NextDNSMetrics::collectRows(
    const prom::MetricSink& sink, const char* report_name,
    Result<Response> (api::Client::*report)() const, const char* failure_message,
    const prom::DescPtr& metric, Rows rows_of, Labels labels_of) const {
  ReportOutcome outcome{.report = report_name};
  Result<Response> response = callReport(report, outcome);
  if (!response) {
    logFailure(failure_message, response.error());
    return outcome;
  }
  for (const auto& row : rows_of(response.value())) {
    std::vector<std::string> label_values{profile};
    for (std::string value : labels_of(row)) label_values.push_back(std::move(value));
    sink(
        prom::NewConstMetric(metric, prom::ValueType::Gauge, row.Queries, std::move(label_values)));
  }
  return outcome;
}

void NextDNSMetrics::collectOutcomes(const prom::MetricSink& sink,
                                     std::span<const ReportOutcome> outcomes,
                                     double scrape_seconds) const {
  for (const ReportOutcome& outcome : outcomes) {
    sink(prom::NewConstMetric(reportUp, prom::ValueType::Gauge, outcome.succeeded ? 1 : 0,
                              {outcome.report}));
    sink(prom::NewConstMetric(reportDuration, prom::ValueType::Gauge, outcome.seconds,
                              {outcome.report}));
  }
  sink(prom::NewConstMetric(scrapeDuration, prom::ValueType::Gauge, scrape_seconds, {}));
}

void NextDNSMetrics::Collect(const prom::MetricSink& sink) const {
  using Strings = std::vector<std::string>;
  const auto scrape_start = clock();
  // The nine reports, strictly one after another, in this order.
  const ReportOutcome outcomes[] = {
      collectStatus(sink),
      collectRows(
          sink, "domains", &api::Client::CollectDomains, "error collecting domains data",
          blockedQueries,
          [](const api::DomainsResponse& r) -> const auto& { return r.BlockedDomains; },
          [](const api::BlockedDomain& d) {
            return Strings{d.Domain, d.Root, d.Tracker};
          }),
      collectRows(
          sink, "devices", &api::Client::CollectDevices, "error collecting devices data",
          deviceQueries, [](const api::DevicesResponse& r) -> const auto& { return r.Devices; },
          [](const api::Device& d) {
            return Strings{d.ID, d.Name, d.Model, d.LocalIP};
          }),
      collectRows(
          sink, "protocols", &api::Client::CollectProtocols, "error collecting protocols data",
          protocolQueries,
          [](const api::ProtocolsResponse& r) -> const auto& { return r.Protocols; },
          [](const api::Protocol& p) { return Strings{p.Protocol}; }),
      collectRows(
          sink, "queryTypes", &api::Client::CollectQueryTypes, "error collecting query types data",
          typeQueries, [](const api::QueryTypesResponse& r) -> const auto& { return r.QueryTypes; },
          [](const api::QueryType& t) {
            return Strings{t.Type, t.Name};
          }),
      collectRows(
          sink, "ipVersions", &api::Client::CollectIPVersions, "error collecting IP versions data",
          ipVersionQueries,
          [](const api::IPVersionsResponse& r) -> const auto& { return r.IPVersions; },
          [](const api::IPVersion& v) { return Strings{v.Version}; }),
      collectRows(
          sink, "dnssec", &api::Client::CollectDNSSEC, "error collecting DNSSEC data",
          dnssecQueries, [](const api::DNSSECResponse& r) -> const auto& { return r.Data; },
          [](const api::DNSSECData& d) { return Strings{d.Validated}; }),
      collectRows(
          sink, "encryption", &api::Client::CollectEncryption, "error collecting encryption data",
          encryptedQueries, [](const api::EncryptionResponse& r) -> const auto& { return r.Data; },
          [](const api::EncryptionData& d) { return Strings{d.Encrypted}; }),
      collectRows(
          sink, "destinations", &api::Client::CollectDestinations,
          "error collecting destinations data", destinationQueries,
          [](const api::DestinationsResponse& r) -> const auto& { return r.Destinations; },
          [](const api::Destination& d) {
            return Strings{d.Code, d.Name};
          }),
  };
  const double scrape_seconds = SecondsBetween(scrape_start, clock());
  collectOutcomes(sink, outcomes, scrape_seconds);
  bool all_succeeded = true;
  for (const ReportOutcome& outcome : outcomes) all_succeeded = all_succeeded && outcome.succeeded;
  CollectUp(sink, all_succeeded ? 1 : 0);
}

std::shared_ptr<NextDNSMetrics> NewNextDNSMetrics(const std::string& profile,
                                                  const std::string& apiKey) {
  auto collector_logger = std::make_shared<logger::Logger>();
  auto adapter = std::make_shared<LoggerAdapter>(collector_logger);
  return std::make_shared<NextDNSMetrics>(profile, apiKey, api::NewClient(profile, apiKey, adapter),
                                          collector_logger);
}

}  // namespace fathomly::metrics
