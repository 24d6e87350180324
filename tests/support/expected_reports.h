#pragma once
// The reports as we mean them, written out by hand: the one list in the tests
// that does not come from api::Reports(). tests/api/reports_test.cpp compares
// the table with it, so that a slip in the table (a wrong path, label or
// metric name) fails there; every other test derives the reports from the
// table itself (support/reports.h).

#include <string_view>
#include <vector>

namespace fathomly::testing {

struct ExpectedField {
  std::string_view member;  // as the API spells it
  std::string_view label;
};

struct ExpectedReport {
  std::string_view path;
  std::string_view subject;  // as the log messages call it
  std::string_view extra_query;
  std::vector<ExpectedField> fields;
  std::vector<std::string_view> metrics;
};

// In the order a scrape calls them.
inline const std::vector<ExpectedReport>& ExpectedReports() {
  static const std::vector<ExpectedReport> reports = {
      {"status",
       "status",
       "",
       {{"status", "status"}},
       {"nextdns_queries_total", "nextdns_allowed_queries_total", "nextdns_blocked_queries_total"}},
      {"domains",
       "domains",
       "status=blocked",  // the metric counts blocked queries only
       {{"domain", "domain"}, {"root", "root"}, {"tracker", "tracker"}},
       {"nextdns_blocked_queries"}},
      {"devices",
       "devices",
       "",
       {{"id", "id"}, {"name", "name"}, {"model", "model"}, {"localIp", "local_ip"}},
       {"nextdns_device_queries"}},
      {"protocols", "protocols", "", {{"protocol", "protocol"}}, {"nextdns_protocol_queries"}},
      {"queryTypes",
       "query types",
       "",
       {{"type", "type"}, {"name", "name"}},
       {"nextdns_type_queries"}},
      {"ipVersions", "IP versions", "", {{"version", "version"}}, {"nextdns_ip_version_queries"}},
      {"dnssec", "DNSSEC", "", {{"validated", "validated"}}, {"nextdns_dnssec_queries"}},
      {"encryption", "encryption", "", {{"encrypted", "encrypted"}}, {"nextdns_encrypted_queries"}},
      {"destinations",
       "destinations",
       "type=countries",
       {{"code", "code"}, {"name", "name"}},
       {"nextdns_destination_queries"}},
  };
  return reports;
}

}  // namespace fathomly::testing
