#pragma once
// An API client for the collector tests: answers every report from its
// fields, fails the reports named in `failing`, and lets each call take the
// time given in `call_seconds` on a clock of its own.

#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "api/client.h"

namespace fathomly::metrics::fakes {

// A steady clock that moves only when told; copies share one time.
class FakeClock {
 public:
  std::chrono::steady_clock::time_point Now() const { return *now_; }
  void Advance(double seconds) const {
    *now_ += std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(seconds));
  }

 private:
  std::shared_ptr<std::chrono::steady_clock::time_point> now_ =
      std::make_shared<std::chrono::steady_clock::time_point>();
};

class FakeClient final : public api::Client {
 public:
  // Reports by their name in the API's path.
  std::set<std::string> failing;
  std::map<std::string, double> call_seconds;
  FakeClock clock;

  api::StatusMetrics status{100, 70, 30};
  api::DomainsResponse domains{{{"ads.example", "example", "tracker-co", 12}}};
  api::DevicesResponse devices{{{"D1", "laptop", "MacBook", "192.168.1.2", 40}}};
  api::ProtocolsResponse protocols{{{"DNS-over-HTTPS", 80}, {"UDP", 20}}};
  api::QueryTypesResponse types{{{"1", "A", 60}, {"28", "AAAA", 40}}};
  api::IPVersionsResponse ip_versions{{{"4", 90}, {"6", 10}}};
  api::DNSSECResponse dnssec{{{"true", 5}, {"false", 95}}};
  api::EncryptionResponse encryption{{{"true", 99}}};
  api::DestinationsResponse destinations{{{"US", "United States", 50}}};
  mutable std::vector<std::string> calls;

  Result<api::StatusMetrics> CollectStatus() const override { return Answer("status", status); }
  Result<api::DomainsResponse> CollectDomains() const override {
    return Answer("domains", domains);
  }
  Result<api::DevicesResponse> CollectDevices() const override {
    return Answer("devices", devices);
  }
  Result<api::ProtocolsResponse> CollectProtocols() const override {
    return Answer("protocols", protocols);
  }
  Result<api::QueryTypesResponse> CollectQueryTypes() const override {
    return Answer("queryTypes", types);
  }
  Result<api::IPVersionsResponse> CollectIPVersions() const override {
    return Answer("ipVersions", ip_versions);
  }
  Result<api::DNSSECResponse> CollectDNSSEC() const override { return Answer("dnssec", dnssec); }
  Result<api::EncryptionResponse> CollectEncryption() const override {
    return Answer("encryption", encryption);
  }
  Result<api::DestinationsResponse> CollectDestinations() const override {
    return Answer("destinations", destinations);
  }

 private:
  template <typename T>
  Result<T> Answer(const std::string& report, const T& value) const {
    calls.push_back(report);
    if (const auto seconds = call_seconds.find(report); seconds != call_seconds.end()) {
      clock.Advance(seconds->second);
    }
    if (failing.count(report) != 0) return Error{"boom in " + report};
    return value;
  }
};

// The nine reports in the order the collector calls them.
inline const std::vector<std::string>& ReportNames() {
  static const std::vector<std::string> names = {"status",    "domains",    "devices",
                                                 "protocols", "queryTypes", "ipVersions",
                                                 "dnssec",    "encryption", "destinations"};
  return names;
}

}  // namespace fathomly::metrics::fakes
