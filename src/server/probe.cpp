#include "server/probe.h"

#include <algorithm>
#include <utility>

#include "config/profile_id.h"
#include "http/query.h"
#include "prom/metrics_handler.h"

namespace fathomly::server {
namespace {

constexpr int kBadRequest = 400;
constexpr int kForbidden = 403;
constexpr int kInternalServerError = 500;

ProbeRefusal BadRequest(std::string reason) {
  return ProbeRefusal{.status = kBadRequest, .reason = std::move(reason)};
}

bool IsListed(const std::string& profile, const AllowedProfiles& allowed) {
  return !allowed || std::find(allowed->begin(), allowed->end(), profile) != allowed->end();
}

}  // namespace

bool MayBeProbed(const std::string& profile, const AllowedProfiles& allowed) {
  return config::IsProfileID(profile) && IsListed(profile, allowed);
}

std::variant<std::string, ProbeRefusal> ProbeTarget(std::string_view raw_query,
                                                    const AllowedProfiles& allowed) {
  const std::string rule = std::string(config::kProfileIDRule);
  const Result<http::QueryValues> query = http::ParseQuery(raw_query);
  if (!query) return BadRequest("malformed query: a % not followed by two hex digits");
  const auto targets = query->find("target");
  if (targets == query->end())
    return BadRequest("missing target: ask for /probe?target=PROFILE_ID");
  if (targets->second.size() > 1) {
    return BadRequest("target given more than once: a probe asks for one profile");
  }
  const std::string& target = targets->second.front();
  if (target.empty()) return BadRequest("empty target: a profile ID is " + rule);
  // Nothing of a malformed target is echoed: it may hold anything.
  if (!config::IsProfileID(target)) return BadRequest("malformed target: a profile ID is " + rule);
  if (!IsListed(target, allowed)) {
    return ProbeRefusal{
        .status = kForbidden,
        .reason = "target not allowed: profile " + target + " is not in nextdns.profiles"};
  }
  return target;
}

http::Handler NewProbeHandler(ProbeRegistryFactory registry_for, AllowedProfiles allowed,
                              std::shared_ptr<prom::HandlerErrors> errors) {
  return [registry_for = std::move(registry_for), allowed = std::move(allowed),
          errors = std::move(errors)](http::ResponseWriter& w, const http::Request& r) {
    auto target = ProbeTarget(r.raw_query, allowed);
    if (const auto* refusal = std::get_if<ProbeRefusal>(&target)) {
      http::Error(w, refusal->reason, refusal->status);
      return;
    }
    const Result<std::shared_ptr<prom::Registry>> registry =
        registry_for(std::get<std::string>(target));
    if (!registry) {
      // Only a programming error gets here: the collectors are fixed.
      http::Error(w, "An error has occurred while serving metrics:\n\n" + registry.error().message,
                  kInternalServerError);
      return;
    }
    // As the metrics path does, counting into its error counter, which the
    // probe's answer leaves out.
    prom::HandlerOpts opts;
    opts.error_counter = errors;
    prom::HandlerFor(*registry, opts)(w, r);
  };
}

}  // namespace fathomly::server
