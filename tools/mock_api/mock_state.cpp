/*
 * Turns one parsed request into a Reply that holds both the answer and the way to deliver it; the
 * caller does the waiting, breaking off and trickling. Handle splits the target, answers the
 * control paths itself and passes report paths to Report, which looks up the behaviour that
 * Configure stored earlier. Connection threads share one MockState, so mutex_ guards the
 * behaviours, the report counts and the recent list, while the connection counters are atomics
 * read and cleared without it.
 */
#include "mock_state.h"

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <utility>

#include "report_data.h"

namespace fathomly::mock {
namespace {

using nlohmann::json;

constexpr std::size_t kRecentRequests = 100;

Reply JSONReply(unsigned status, const json& body) {
  Reply reply;
  reply.status = status;
  reply.body = body.dump();
  return reply;
}

// With code "forbidden" and no detail the body is {"errors":[{"code":"forbidden"}]}; an empty
// detail leaves that member out.
Reply ErrorReply(unsigned status, std::string_view code, std::string_view detail = {}) {
  json error = {{"code", code}};
  if (!detail.empty()) error["detail"] = detail;
  return JSONReply(status, {{"errors", json::array({error})}});
}

// "/profiles/<profile>/analytics/<report>": the profile as it stands in the
// path, escapes and all; the path is one ReportOf accepts.
std::string_view ProfileOf(std::string_view path) {
  constexpr std::string_view kPrefix = "/profiles/";
  // The last "/analytics/" is the one ReportOf splits at, so a profile holding that text stays
  // whole. For "/profiles/abc/analytics/status" middle is 13 and the profile is the 13 - 10 = 3
  // characters after the prefix.
  const std::size_t middle = path.rfind("/analytics/");
  return path.substr(kPrefix.size(), middle - kPrefix.size());
}

// "/profiles/<profile>/analytics/<report>": the report name, or empty. The
// profile may hold anything, slashes included.
std::string_view ReportOf(std::string_view path) {
  constexpr std::string_view kPrefix = "/profiles/";
  constexpr std::string_view kMiddle = "/analytics/";
  if (!path.starts_with(kPrefix)) return {};
  const std::size_t middle = path.rfind(kMiddle);
  // In "/profiles/analytics/status" the two parts share a slash: middle is 9, below the prefix's
  // 10, and the path is refused. "/profiles//analytics/status" gives 10 and passes with an empty
  // profile.
  if (middle == std::string_view::npos || middle < kPrefix.size()) return {};
  const std::string_view report = path.substr(middle + kMiddle.size());
  return IsReport(report) ? report : std::string_view();
}

// Members of the wrong type throw json::exception, which Configure answers with 400. Unknown
// members are ignored.
Behaviour ParseBehaviour(const json& config) {
  Behaviour behaviour;
  if (config.contains("status")) behaviour.status = config.at("status").get<unsigned>();
  if (config.contains("body")) behaviour.body = config.at("body").get<std::string>();
  behaviour.delay = std::chrono::milliseconds(config.value("delay_ms", 0));
  behaviour.cut_short = config.value("cut_short", false);
  // Presence alone counts: "stall_ms":0 still makes the answer break off halfway, just without a
  // wait.
  if (config.contains("stall_ms")) {
    behaviour.stall = std::chrono::milliseconds(config.at("stall_ms").get<long>());
  }
  Misbehaviour& misbehaviour = behaviour.misbehaviour;
  misbehaviour.endless_interim = config.value("endless_interim", false);
  misbehaviour.endless_body = config.value("endless_body", false);
  // The default's type is also the type the member is read as, so a plain 0 would read it as an
  // int.
  misbehaviour.chunk_padding = config.value("chunk_padding", std::size_t{0});
  if (config.contains("body_bytes")) {
    misbehaviour.body_bytes = config.at("body_bytes").get<std::size_t>();
  }
  if (config.contains("row_count")) {
    misbehaviour.rows.max_rows = config.at("row_count").get<std::size_t>();
  }
  if (config.contains("rows")) {
    const std::string name = config.at("rows").get<std::string>();
    const std::optional<RowShape> shape = ParseRowShape(name);
    if (!shape) throw std::invalid_argument("unknown rows \"" + name + "\"");
    misbehaviour.rows.shape = *shape;
  }
  misbehaviour.rows.text_bytes = config.value("text_bytes", std::size_t{0});
  behaviour.echo_request = config.value("echo_request", false);
  behaviour.never_answer = config.value("never_answer", false);
  misbehaviour.trickle = std::chrono::milliseconds(config.value("trickle_ms", 0));
  misbehaviour.trickle_body = std::chrono::milliseconds(config.value("trickle_body_ms", 0));
  return behaviour;
}

// The first value of a query parameter, as sent; "" without one.
std::string_view QueryValue(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    const std::size_t end = query.find('&');
    const std::string_view pair = query.substr(0, end);
    // The '=' must follow the name directly: for "status", "statuses=x" and a bare "status" are
    // passed over, while "status=" matches with an empty value.
    if (pair.size() > name.size() && pair.starts_with(name) && pair[name.size()] == '=') {
      return pair.substr(name.size() + 1);
    }
    // Needed to end the loop: npos + 1 wraps to 0, so remove_prefix would drop nothing and the
    // last pair would be read forever.
    if (end == std::string_view::npos) break;
    query.remove_prefix(end + 1);
  }
  return {};
}

}  // namespace

// Report reads these three without the lock, which holds only as long as nothing changes them
// after construction.
MockState::MockState(std::string api_key, std::size_t list_rows, KnownProfiles profiles)
    : api_key_(std::move(api_key)), list_rows_(list_rows), profiles_(std::move(profiles)) {}

Reply MockState::Handle(std::string_view method, std::string_view target,
                        const std::optional<std::string>& api_key, std::string_view request_body) {
  const std::size_t question = target.find('?');
  const std::string_view path = target.substr(0, question);
  // Without a '?', question + 1 would wrap to 0 and the whole target would pass as the query.
  const std::string_view query =
      question == std::string_view::npos ? std::string_view() : target.substr(question + 1);

  // A control path with another method falls through to ReportOf and ends as 404, not 405.
  if (path == "/_mock/stats" && method == "GET") return Stats();
  if (path == "/_mock/reports" && method == "GET") {
    Reply reply;
    reply.body = ReportList();
    return reply;
  }
  if (path == "/_mock/config" && method == "POST") return Configure(request_body);
  if (path == "/_mock/reset" && method == "POST") {
    Reset();
    return JSONReply(200, {{"reset", true}});
  }
  const std::string_view report = ReportOf(path);
  // Requests refused here or for their method never reach Report, so they appear in neither its
  // counts nor the recent list.
  if (report.empty()) return ErrorReply(404, "notFound");
  if (method != "GET") return ErrorReply(405, "methodNotAllowed");
  return Report(report, path, query, api_key);
}

Reply MockState::Report(std::string_view report, std::string_view path, std::string_view query,
                        const std::optional<std::string>& api_key) {
  Behaviour behaviour;
  {
    // Counted before the key is checked, so refused report requests show up in the stats too. The
    // behaviour is copied out, so the body is built without holding the lock and a later Configure
    // cannot alter this answer.
    const std::lock_guard lock(mutex_);
    ++requests_;
    ++report_requests_[std::string(report)];
    recent_.push_back({std::string(path), std::string(query), api_key.has_value()});
    if (recent_.size() > kRecentRequests) recent_.pop_front();
    // A report's own behaviour replaces the "*" one entirely. With a delay on "*" and only a
    // status of 500 on this report, it answers 500 at once.
    if (const auto found = behaviours_.find(report); found != behaviours_.end()) {
      behaviour = found->second;
    } else if (const auto all = behaviours_.find("*"); all != behaviours_.end()) {
      behaviour = all->second;
    }
  }
  // A missing key compares unequal to every string, even an empty one. Both refusals return before
  // the behaviour is applied, so they come without its delay or misbehaviour.
  if (api_key != api_key_) return ErrorReply(401, "unauthorized");
  // A profile the key cannot see, or no profile at all: refused as the key's
  // own failure would be, with the errors body the API answers with.
  const std::string_view profile = ProfileOf(path);
  // Unset profiles_ admits every profile; a set that is present but empty admits none.
  if (profiles_ && !profiles_->contains(profile)) return ErrorReply(403, "forbidden");

  Reply reply;
  reply.status = behaviour.status.value_or(200);
  // A configured body is used with any status, even when it is empty.
  if (behaviour.body) {
    reply.body = *behaviour.body;
  } else if (reply.status == 200) {
    reply.body = DefaultBody(report, profile, QueryValue(query, "status"), list_rows_);
  } else if (reply.status != 204 && reply.status != 304) {
    reply.body = json({{"errors", json::array({{{"code", "mockFailure"}}})}}).dump();
  }
  reply.delay = behaviour.delay;
  reply.cut_short = behaviour.cut_short;
  reply.stall = behaviour.stall;
  reply.echo_request = behaviour.echo_request;
  reply.never_answer = behaviour.never_answer;
  // Names the report whose rows the caller generates for endless or sized bodies.
  reply.report = std::string(report);
  reply.misbehaviour = behaviour.misbehaviour;
  return reply;
}

// {"report": "<name>" or "*", "status": 500, "body": "...", "delay_ms": 0,
//  "cut_short": false, "stall_ms": 15000, "echo_request": false, "never_answer": false,
//  "endless_interim": false, "endless_body": false, "chunk_padding": 0,
//  "body_bytes": 52428800, "row_count": 2, "rows": "repeated", "text_bytes": 0,
//  "trickle_ms": 0,
//  "trickle_body_ms": 0}; a report without other members goes back to its
// normal answer.
Reply MockState::Configure(std::string_view request_body) {
  try {
    const json config = json::parse(request_body);
    const std::string report = config.at("report").get<std::string>();
    if (report != "*" && !IsReport(report)) return ErrorReply(400, "unknownReport", report);
    // Parsed before the lock is taken and anything is stored, so a rejected config leaves the
    // earlier behaviour in place.
    const Behaviour behaviour = ParseBehaviour(config);
    const std::lock_guard lock(mutex_);
    // The one member must be "report", as at() found it above. Erasing a named report's entry puts
    // it back under "*" if that is configured.
    if (config.size() == 1) {
      behaviours_.erase(report);
    } else {
      // Replaces, never merges: a status of 500 followed by a config with only "delay_ms" gives a
      // delayed 200.
      behaviours_[report] = behaviour;
    }
  } catch (const json::exception& error) {
    return ErrorReply(400, "invalidConfig", error.what());
  } catch (const std::invalid_argument& error) {
    return ErrorReply(400, "invalidConfig", error.what());
  }
  return JSONReply(200, {{"configured", true}});
}

Reply MockState::Stats() {
  json stats = {{"connections", connections_.load()},
                {"https_connections", https_connections_.load()},
                {"h2_connections", h2_connections_.load()},
                {"http1_requests", http1_requests_.load()},
                {"h2_streams", h2_streams_.load()},
                {"handshakes", handshakes_.load()},
                {"resumed_handshakes", resumed_handshakes_.load()}};
  // The figures from here on belong to one moment; the atomics above were read one by one and may
  // differ slightly from them.
  const std::lock_guard lock(mutex_);
  stats["requests"] = requests_;
  stats["reports"] = report_requests_;
  json recent = json::array();
  for (const Seen& seen : recent_) {
    recent.push_back(
        {{"path", seen.path}, {"query", seen.query}, {"api_key_sent", seen.api_key_sent}});
  }
  stats["recent"] = std::move(recent);
  return JSONReply(200, stats);
}

// The key, row count and profiles stay. A connection still open is not counted again, so later
// requests on it can be counted while connections reads 0.
void MockState::Reset() {
  connections_ = 0;
  https_connections_ = 0;
  h2_connections_ = 0;
  http1_requests_ = 0;
  h2_streams_ = 0;
  handshakes_ = 0;
  resumed_handshakes_ = 0;
  const std::lock_guard lock(mutex_);
  behaviours_.clear();
  report_requests_.clear();
  recent_.clear();
  requests_ = 0;
}

}  // namespace fathomly::mock
