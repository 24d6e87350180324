// Decoding the analytics answers of one scrape: the three list reports at
// their full 100 rows, and every report's answer of a scrape one after another.
// Target: far below the API's own latency (well under 1 ms per scrape).

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "api/json_decoding.h"
#include "api/reports.h"

namespace fathomly::api {
namespace {

using nlohmann::json;

constexpr int kRows = 100;

std::int64_t QueriesFor(int rank) { return 100000 / (rank + 1) + rank * 7; }

std::string Wrap(json rows) { return json{{"data", std::move(rows)}}.dump(); }

std::string DomainsBody() {
  json rows = json::array();
  for (int i = 0; i < kRows; ++i) {
    const std::string root = "tracker-" + std::to_string(i % 25) + ".example";
    rows.push_back({{"domain", "ads" + std::to_string(i) + "." + root},
                    {"root", root},
                    {"tracker", "company_" + std::to_string(i % 25)},
                    {"queries", QueriesFor(i)}});
  }
  return Wrap(rows);
}

std::string DevicesBody() {
  json rows = json::array();
  for (int i = 0; i < kRows; ++i) {
    rows.push_back({{"id", "D" + std::to_string(1000 + i)},
                    {"name", "Chloé's device " + std::to_string(i)},
                    {"model", "Apple MacBook Pro (14-inch, 2023)"},
                    {"localIp", "192.168.1." + std::to_string(2 + i)},
                    {"queries", QueriesFor(i)}});
  }
  return Wrap(rows);
}

std::string DestinationsBody() {
  json rows = json::array();
  for (int i = 0; i < kRows; ++i) {
    const std::string code{static_cast<char>('A' + i / 26), static_cast<char>('A' + i % 26)};
    rows.push_back({{"code", code}, {"name", "Country " + code}, {"queries", QueriesFor(i)}});
  }
  return Wrap(rows);
}

std::string StatusBody() {
  return Wrap(json::array({{{"status", "default"}, {"queries", 148213}},
                           {{"status", "blocked"}, {"queries", 23871}},
                           {{"status", "allowed"}, {"queries", 1342}}}));
}

std::string TwoRowsBody(const char* field, const char* first, const char* second) {
  return Wrap(
      json::array({{{field, first}, {"queries", 151230}}, {{field, second}, {"queries", 22253}}}));
}

std::string ProtocolsBody() {
  json rows = json::array();
  for (const char* protocol : {"DNS-over-HTTPS", "DNS-over-TLS", "DNS-over-QUIC", "UDP"}) {
    rows.push_back({{"protocol", protocol}, {"queries", 1234}});
  }
  return Wrap(rows);
}

// The query type's numeric code travels as a text.
std::string QueryTypesBody() {
  json rows = json::array();
  int type = 1;
  for (const char* name : {"A", "AAAA", "HTTPS", "CNAME", "PTR", "TXT", "SRV", "MX"}) {
    rows.push_back({{"type", std::to_string(type++)}, {"name", name}, {"queries", 4321}});
  }
  return Wrap(rows);
}

// A few rows made from the report's members, for a report without a body of
// its own above.
std::string BodyFromMembers(const ReportDefinition& report) {
  json rows = json::array();
  for (int i = 0; i < 3; ++i) {
    json row = json::object();
    for (const LabelField& field : report.fields) {
      row[std::string(field.member)] = std::string(field.member) + "-" + std::to_string(i);
    }
    row[std::string(report.count_member)] = QueriesFor(i);
    rows.push_back(std::move(row));
  }
  return Wrap(rows);
}

void DecodeEach(benchmark::State& state, const std::string& body, std::string_view report) {
  const ReportDefinition& definition = *FindReport(report);
  for (auto _ : state) {
    auto decoded = DecodeRows(definition, body);
    if (!decoded) state.SkipWithError("decoding failed");
    benchmark::DoNotOptimize(decoded);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(body.size()));
}

void BM_DecodeDomains100(benchmark::State& state) { DecodeEach(state, DomainsBody(), "domains"); }
BENCHMARK(BM_DecodeDomains100)->Unit(benchmark::kMicrosecond);

void BM_DecodeDevices100(benchmark::State& state) { DecodeEach(state, DevicesBody(), "devices"); }
BENCHMARK(BM_DecodeDevices100)->Unit(benchmark::kMicrosecond);

void BM_DecodeDestinations100(benchmark::State& state) {
  DecodeEach(state, DestinationsBody(), "destinations");
}
BENCHMARK(BM_DecodeDestinations100)->Unit(benchmark::kMicrosecond);

// Every answer of one scrape, decoded in the collector's order.
void BM_DecodeOneScrape(benchmark::State& state) {
  std::map<std::string_view, std::string> bodies{
      {"status", StatusBody()},
      {"domains", DomainsBody()},
      {"devices", DevicesBody()},
      {"protocols", ProtocolsBody()},
      {"queryTypes", QueryTypesBody()},
      {"ipVersions", TwoRowsBody("version", "4", "6")},
      {"dnssec", TwoRowsBody("validated", "false", "true")},
      {"encryption", TwoRowsBody("encrypted", "true", "false")},
      {"destinations", DestinationsBody()},
  };
  for (const ReportDefinition& report : Reports()) {
    if (!bodies.contains(report.path)) bodies[report.path] = BodyFromMembers(report);
  }
  std::int64_t bytes = 0;
  for (const auto& [report, body] : bodies) bytes += static_cast<std::int64_t>(body.size());
  for (auto _ : state) {
    bool all_decoded = true;
    for (const ReportDefinition& report : Reports()) {
      all_decoded = DecodeRows(report, bodies.at(report.path)).ok() && all_decoded;
    }
    if (!all_decoded) state.SkipWithError("decoding failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * bytes);
}
BENCHMARK(BM_DecodeOneScrape)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace fathomly::api
