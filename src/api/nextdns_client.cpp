/*
 * Fetches the analytics reports of one profile and turns them into rows. Collect and CollectAll
 * share their steps: MakeRequest builds the URL and the key header, BodyOf reduces an answer to
 * its body or an error, and Decoded parses the body. Failed and BodyOf log an error where it
 * arises, with the key taken out, and later steps pass it on without a second entry. CollectAll
 * differs in sending its requests as one batch.
 */
#include "api/nextdns_client.h"

#include <fmt/format.h>

#include <utility>
#include <vector>

#include "api/json_decoding.h"
#include "api/key_redaction.h"
#include "https/body_excerpt.h"
#include "https/pooled_http_client.h"

namespace fathomly::api {

NextDNSClient::NextDNSClient(std::string base_url, std::string profile, std::string api_key,
                             std::shared_ptr<https::HTTPClient> client,
                             std::shared_ptr<Logger> logger, QueryWindow window)
    : base_url_(std::move(base_url)),
      profile_(std::move(profile)),
      api_key_(std::move(api_key)),
      client_(std::move(client)),
      logger_(std::move(logger)),
      window_(std::move(window)) {}

Result<std::string> NextDNSClient::Request(const std::string& url, const QueryParams& extra) const {
  Result<https::HTTPRequest> request = MakeRequest(url, extra);
  if (!request.ok()) return Failed("error creating request", request.error());
  return BodyOf(client_->Do(*request));
}

// Returns its error without logging it, because CollectAll has to hold the entry back until the
// report's turn comes.
Result<https::HTTPRequest> NextDNSClient::MakeRequest(const std::string& url,
                                                      const QueryParams& extra) const {
  Result<std::string> target =
      WithQuery(url, EncodeQuery(RequestQuery(extra, FromParameter(window_))));
  if (!target.ok()) return target.error();
  return https::HTTPRequest{std::move(target).value(), {{"X-Api-Key", api_key_}}};
}

// The checks go from transport to status to body. A 500 whose body broke off is therefore reported
// by its status, and a 200 with an incomplete body never reaches the decoder.
Result<std::string> NextDNSClient::BodyOf(Result<https::HTTPResponse> response) const {
  if (!response.ok()) return Failed("error making request", response.error());

  if (response->status_code != 200) {
    // The body of a failed answer goes to the log only, however it ended,
    // and only its start: a long one is said to be longer. The key is taken
    // out first, so that no part of it is left at the cut.
    const std::string body = WithoutKey(response->body, api_key_);
    std::vector<LogItem> items{"status_code", static_cast<std::int64_t>(response->status_code),
                               "response", std::string(https::BodyExcerpt(body))};
    // Measured on the body as received, before the key was replaced, so the logged size is that of
    // the answer itself.
    if (response->body.size() > https::kLoggedBodyBytes) {
      items.insert(items.end(),
                   {"response_bytes", static_cast<std::int64_t>(response->body.size())});
    }
    logger_->Error("error from API request", items);
    return Error{fmt::format("API request failed with status code: {}", response->status_code)};
  }
  if (!response->body_read.ok()) {
    return Failed("error reading response body", response->body_read.error());
  }
  return std::move(response->body);
}

// The same cleaned text is logged and returned, so callers can pass the error on. Capping comes
// last, since a cut through the key would leave a part that the search no longer finds.
Error NextDNSClient::Failed(std::string_view message, const Error& error) const {
  Error shown{https::CappedText(WithoutKey(error.message, api_key_))};
  logger_->Error(message, {"error", shown});
  return shown;
}

std::string NextDNSClient::ReportURL(std::string_view report) const {
  // The constructor stores the base URL as given, so an empty one falls back to the default here.
  const std::string_view base = base_url_.empty() ? kDefaultBaseURL : std::string_view(base_url_);
  // The profile ID is one path segment whatever it holds: it can neither
  // start a query nor reach another resource.
  return fmt::format("{}/profiles/{}/analytics/{}", base, PathSegmentEscape(profile_), report);
}

QueryParams NextDNSClient::ExtraQuery(const ReportDefinition& report) {
  QueryParams extra;
  for (const QueryParameter& parameter : report.extra_query) {
    // A repeated name gathers its values in order: the parameters a=1 and a=2 become one entry for
    // a that holds both.
    extra[std::string(parameter.name)].emplace_back(parameter.value);
  }
  return extra;
}

Result<Rows> NextDNSClient::Collect(const ReportDefinition& report) const {
  return Decoded(report, Request(ReportURL(report.path), ExtraQuery(report)));
}

Result<Rows> NextDNSClient::Decoded(const ReportDefinition& report,
                                    const Result<std::string>& body) const {
  if (!body.ok()) return body.error();
  Result<Rows> rows = DecodeRows(report, *body);
  if (!rows.ok()) {
    return Failed(fmt::format("error unmarshaling {} response", report.subject), rows.error());
  }
  return rows;
}

void NextDNSClient::CollectAll(const std::vector<const ReportDefinition*>& reports,
                               const CollectBounds& bounds, const AnswerSink& each) const {
  // One start serves the whole batch, so a report's seconds include any wait within it: answers
  // finished after 0.2 and 0.5 seconds are given those times, not 0.2 and 0.3.
  const https::Clock::time_point start = https::Clock::now();
  // The requests that could be made go out together; the others fail when
  // their turn comes, so that every log line keeps its report's place.
  std::vector<Result<https::HTTPRequest>> made;
  std::vector<https::HTTPRequest> requests;
  for (const ReportDefinition* report : reports) {
    made.push_back(MakeRequest(ReportURL(report->path), ExtraQuery(*report)));
    if (made.back().ok()) requests.push_back(*made.back());
  }
  std::vector<https::BatchAnswer> answers = client_->DoAll(requests, bounds.answer_by);

  // There is an answer for each request sent, not for each report, hence the second index. If the
  // middle one of three reports could not be made, the third takes answers[1]. This counts on
  // DoAll keeping the order of the requests.
  std::size_t next_answer = 0;
  for (std::size_t i = 0; i < reports.size(); ++i) {
    if (!made[i].ok()) {
      each(i, ReportAnswer{.rows = Failed("error creating request", made[i].error())});
      continue;
    }
    https::BatchAnswer& answer = answers[next_answer++];
    const double seconds = std::chrono::duration<double>(answer.finished - start).count();
    if (answer.out_of_time) {
      // Not the API's failure: the collector says which report it was.
      each(i, ReportAnswer{.rows = Error{kRanOutOfTime}, .seconds = seconds});
      continue;
    }
    // The status check, the decoding and their log entries happen here and not on arrival, so the
    // log follows the order of the list. The time spent on them is not part of seconds.
    each(i, ReportAnswer{.rows = Decoded(*reports[i], BodyOf(std::move(answer.response))),
                         .seconds = seconds});
  }
}

// ReportURL adds its own slash, so those at the end are dropped: "host/api//" becomes "host/api",
// and "/" alone gives the default.
std::string BaseURL(std::string_view configured) {
  std::string base(configured);
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base.empty() ? std::string(kDefaultBaseURL) : base;
}

std::shared_ptr<https::HTTPClient> NewAPIHTTPClient(const APISettings& settings) {
  https::HTTPClientOptions options;
  options.ca_file = settings.ca_file;
  options.ca_dir = settings.ca_dir;
  options.proxies = settings.proxies;
  return std::make_shared<https::PooledHTTPClient>(std::move(options));
}

// Each call makes an HTTP client of its own, so clients made here share no connections with each
// other. No window is passed, which leaves the constructor's default in force.
std::unique_ptr<NextDNSClient> NewClient(std::string profile, std::string api_key,
                                         std::shared_ptr<Logger> logger,
                                         const APISettings& settings) {
  return std::make_unique<NextDNSClient>(BaseURL(settings.base_url), std::move(profile),
                                         std::move(api_key), NewAPIHTTPClient(settings),
                                         std::move(logger));
}

}  // namespace fathomly::api
