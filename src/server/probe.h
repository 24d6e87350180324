#pragma once
// The /probe route: the Prometheus multi-target exporter pattern. One
// exporter serves any number of NextDNS profiles with its one API key;
// Prometheus names the profile of each scrape in the query,
//   GET /probe?target=abc123
// and gets the families of that profile: the reports' metrics, nextdns_up,
// nextdns_report_up, nextdns_report_duration_seconds and
// nextdns_scrape_duration_seconds. The exporter's own metrics (build
// information, process figures, handler counters) come from the metrics path
// only, as with the blackbox and snmp exporters: several probed profiles
// would otherwise store them once per target and inflate every sum over them.
//
// A request that names no target, an empty one, one that is not a profile
// ID (config/profile_id.h), or more than one, is answered 400; a profile
// that "nextdns.profiles" does not list is answered 403. Both with a
// one-line plain-text reason, before any API call.
//
// Every probe that passes gathers a registry of its own, with a NextDNS
// collector of its own: probes of different profiles run at the same time
// without sharing samples. A probe that fails to gather or encode is counted
// in the metrics path's error counter.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "http/handler.h"
#include "prom/handler_errors.h"
#include "prom/registry.h"
#include "utils/result.h"

namespace fathomly::server {

inline constexpr char kProbePath[] = "/probe";

// Why a probe is not made: the answer's status and its one-line reason.
struct ProbeRefusal {
  int status = 400;
  std::string reason;
};

// The profile IDs that may be probed (nextdns.profiles); none: any
// well-formed ID.
using AllowedProfiles = std::optional<std::vector<std::string>>;

// True when a probe may be made for the profile: it is a profile ID and,
// when a list is set, listed.
bool MayBeProbed(const std::string& profile, const AllowedProfiles& allowed);

// The profile a probe request asks for in its query, or why it is refused.
std::variant<std::string, ProbeRefusal> ProbeTarget(std::string_view raw_query,
                                                    const AllowedProfiles& allowed);

// Builds the registry one probe gathers, for the profile.
using ProbeRegistryFactory =
    std::function<Result<std::shared_ptr<prom::Registry>>(const std::string& profile)>;

// The handler of the route. It blocks for the whole probe: run it off the
// I/O threads (http::RunOnOwnThread), as the metrics path is. errors is the
// metrics path's error counter; the probe's registry does not hold it.
http::Handler NewProbeHandler(ProbeRegistryFactory registry_for, AllowedProfiles allowed,
                              std::shared_ptr<prom::HandlerErrors> errors);

}  // namespace fathomly::server
