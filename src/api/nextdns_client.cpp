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
  Result<std::string> target =
      WithQuery(url, EncodeQuery(RequestQuery(extra, FromParameter(window_))));
  if (!target.ok()) return Failed("error creating request", target.error());

  const https::HTTPRequest request{std::move(target).value(), {{"X-Api-Key", api_key_}}};
  Result<https::HTTPResponse> response = client_->Do(request);
  if (!response.ok()) return Failed("error making request", response.error());

  if (response->status_code != 200) {
    // The body of a failed answer goes to the log only, however it ended,
    // and only its start: a long one is said to be longer. The key is taken
    // out first, so that no part of it is left at the cut.
    const std::string body = WithoutKey(response->body, api_key_);
    std::vector<LogItem> items{"status_code", static_cast<std::int64_t>(response->status_code),
                               "response", std::string(https::BodyExcerpt(body))};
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

Error NextDNSClient::Failed(std::string_view message, const Error& error) const {
  Error shown{https::CappedText(WithoutKey(error.message, api_key_))};
  logger_->Error(message, {"error", shown});
  return shown;
}

std::string NextDNSClient::ReportURL(std::string_view report) const {
  const std::string_view base = base_url_.empty() ? kDefaultBaseURL : std::string_view(base_url_);
  // The profile ID is one path segment whatever it holds: it can neither
  // start a query nor reach another resource.
  return fmt::format("{}/profiles/{}/analytics/{}", base, PathSegmentEscape(profile_), report);
}

Result<Rows> NextDNSClient::Collect(const ReportDefinition& report) const {
  QueryParams extra;
  for (const QueryParameter& parameter : report.extra_query) {
    extra[std::string(parameter.name)].emplace_back(parameter.value);
  }
  Result<std::string> body = Request(ReportURL(report.path), extra);
  if (!body.ok()) return body.error();
  Result<Rows> rows = DecodeRows(report, *body);
  if (!rows.ok()) {
    return Failed(fmt::format("error unmarshaling {} response", report.subject), rows.error());
  }
  return rows;
}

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

std::unique_ptr<NextDNSClient> NewClient(std::string profile, std::string api_key,
                                         std::shared_ptr<Logger> logger,
                                         const APISettings& settings) {
  return std::make_unique<NextDNSClient>(BaseURL(settings.base_url), std::move(profile),
                                         std::move(api_key), NewAPIHTTPClient(settings),
                                         std::move(logger));
}

}  // namespace fathomly::api
