#pragma once
// The NextDNS analytics client: one authenticated GET per report against
// "<base URL>/profiles/<profile>/analytics/<report>", decoded into records.

#include <memory>
#include <string>
#include <string_view>

#include "api/client.h"
#include "api/logger.h"
#include "api/query.h"
#include "https/http_client.h"
#include "https/proxy_settings.h"
#include "utils/result.h"

namespace fathomly::api {

// The public API; used whenever no other base URL is set.
inline constexpr std::string_view kDefaultBaseURL = "https://api.nextdns.io";

// Where the API is and how it is reached. Start-up reads these from the
// environment once (config::ReadOutboundSettings) and passes them down.
struct APISettings {
  // Another base URL (scheme://host[:port]); empty: kDefaultBaseURL.
  std::string base_url{};
  // As https::HTTPClientOptions takes them.
  std::string ca_file{};
  std::string ca_dir{};
  https::ProxySettings proxies{};
};

class NextDNSClient final : public Client {
 public:
  // An empty base_url stands for kDefaultBaseURL. The HTTP client may be
  // shared with the clients of other profiles (it is safe for concurrent
  // callers), and so may the logger. The window sets each request's "from".
  NextDNSClient(std::string base_url, std::string profile, std::string api_key,
                std::shared_ptr<https::HTTPClient> client, std::shared_ptr<Logger> logger,
                QueryWindow window = {});

  // One GET of url (its own query is dropped) with the query "from=<the
  // window's start>&limit=100" plus the first value of each extra parameter,
  // and the header "X-Api-Key". Returns the whole body of a 200 answer; every
  // failure is logged once and returned. Whatever a peer sent, what is
  // logged and returned never holds the key (key_redaction.h), and a text
  // from a peer is cut to https::kLoggedBodyBytes.
  Result<std::string> Request(const std::string& url, const QueryParams& extra = {}) const;

  // GET of the report's URL with its extra query, decoded by its definition;
  // a decoding failure is logged as "error unmarshaling <subject> response".
  Result<Rows> Collect(const ReportDefinition& report) const override;
  // The reports' requests at once (https::HTTPClient::DoAll), then each
  // answer in the list's order as Collect treats it. A report whose call
  // answer_by cut short fails with kRanOutOfTime and logs nothing here.
  // Seconds are measured on the steady clock, from the start of the batch.
  void CollectAll(const std::vector<const ReportDefinition*>& reports, const CollectBounds& bounds,
                  const AnswerSink& each) const override;

  const std::string& base_url() const { return base_url_; }

 private:
  // The URL of one report: the base URL as given, the profile escaped as one
  // path segment.
  std::string ReportURL(std::string_view report) const;
  // The report's extra query parameters, each with its one value.
  static QueryParams ExtraQuery(const ReportDefinition& report);
  // The request of Request, unsent.
  Result<https::HTTPRequest> MakeRequest(const std::string& url, const QueryParams& extra) const;
  // The body of a 200 answer; anything else is logged and returned.
  Result<std::string> BodyOf(Result<https::HTTPResponse> response) const;
  // The body decoded by the report's definition; a failure is logged.
  Result<Rows> Decoded(const ReportDefinition& report, const Result<std::string>& body) const;
  // Logs message with the error, the key taken out and the text capped
  // (https::CappedText), and returns the error as logged.
  Error Failed(std::string_view message, const Error& error) const;

  const std::string base_url_;
  const std::string profile_;
  const std::string api_key_;
  const std::shared_ptr<https::HTTPClient> client_;
  const std::shared_ptr<Logger> logger_;
  const QueryWindow window_;
};

// The base URL the clients use: configured without trailing slashes, or
// kDefaultBaseURL when that leaves it empty.
std::string BaseURL(std::string_view configured);

// The project's HTTPS client (pooled_http_client.h) as the API client uses
// it: a 10-second limit per call, the settings' CA file, trust store
// directory and proxies.
std::shared_ptr<https::HTTPClient> NewAPIHTTPClient(const APISettings& settings);

// A client for the profile with the API key, logging through logger, at the
// settings' base URL over an HTTPS client of its own (NewAPIHTTPClient).
// Nothing is trimmed or validated.
std::unique_ptr<NextDNSClient> NewClient(std::string profile, std::string api_key,
                                         std::shared_ptr<Logger> logger,
                                         const APISettings& settings);

}  // namespace fathomly::api
