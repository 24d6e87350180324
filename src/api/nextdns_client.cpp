#include "api/nextdns_client.h"

#include <fmt/format.h>

#include <cstdlib>
#include <utility>
#include <vector>

#include "api/json_decoding.h"
#include "https/body_excerpt.h"
#include "https/pooled_http_client.h"

namespace fathomly::api {

NextDNSClient::NextDNSClient(std::string baseURL, std::string profile, std::string apiKey,
                             std::unique_ptr<https::HTTPClient> client,
                             std::shared_ptr<Logger> logger)
    : baseURL_(std::move(baseURL)),
      profile_(std::move(profile)),
      apiKey_(std::move(apiKey)),
      client_(std::move(client)),
      logger_(std::move(logger)) {}

Result<std::string> NextDNSClient::Request(const std::string& url, const QueryParams& extra) const {
  Result<std::string> target = WithQuery(url, EncodeQuery(RequestQuery(extra)));
  if (!target.ok()) {
    logger_->Error("error creating request", {"error", target.error()});
    return target.error();
  }

  const https::HTTPRequest request{std::move(target).value(), {{"X-Api-Key", apiKey_}}};
  Result<https::HTTPResponse> response = client_->Do(request);
  if (!response.ok()) {
    logger_->Error("error making request", {"error", response.error()});
    return response.error();
  }

  if (response->status_code != 200) {
    // The body of a failed answer goes to the log only, however it ended,
    // and only its start: a long one is said to be longer.
    std::vector<LogItem> items{"status_code", static_cast<std::int64_t>(response->status_code),
                               "response", std::string(https::BodyExcerpt(response->body))};
    if (response->body.size() > https::kLoggedBodyBytes) {
      items.insert(items.end(),
                   {"response_bytes", static_cast<std::int64_t>(response->body.size())});
    }
    logger_->Error("error from API request", items);
    return Error{fmt::format("API request failed with status code: {}", response->status_code)};
  }
  if (!response->body_read.ok()) {
    logger_->Error("error reading response body", {"error", response->body_read.error()});
    return response->body_read.error();
  }
  return std::move(response->body);
}

std::string NextDNSClient::reportURL(std::string_view report) const {
  const std::string_view base = baseURL_.empty() ? defaultBaseURL : std::string_view(baseURL_);
  // The profile ID is one path segment whatever it holds: it can neither
  // start a query nor reach another resource.
  return fmt::format("{}/profiles/{}/analytics/{}", base, PathSegmentEscape(profile_), report);
}

template <typename Response>
Result<Response> NextDNSClient::collect(std::string_view report, const QueryParams& extra,
                                        Result<Response> (*decode)(std::string_view),
                                        std::string_view failure_message) const {
  Result<std::string> body = Request(reportURL(report), extra);
  if (!body.ok()) return body.error();
  Result<Response> decoded = decode(*body);
  if (!decoded.ok()) logger_->Error(failure_message, {"error", decoded.error()});
  return decoded;
}

Result<StatusMetrics> NextDNSClient::CollectStatus() const {
  Result<StatusResponse> status =
      collect("status", {}, &DecodeStatusResponse, "error unmarshaling status response");
  if (!status.ok()) return status.error();
  return TotalsOf(*status);
}

Result<DomainsResponse> NextDNSClient::CollectDomains() const {
  return collect("domains", {}, &DecodeDomainsResponse, "error unmarshaling domains response");
}

Result<DevicesResponse> NextDNSClient::CollectDevices() const {
  return collect("devices", {}, &DecodeDevicesResponse, "error unmarshaling devices response");
}

Result<ProtocolsResponse> NextDNSClient::CollectProtocols() const {
  return collect("protocols", {}, &DecodeProtocolsResponse,
                 "error unmarshaling protocols response");
}

Result<QueryTypesResponse> NextDNSClient::CollectQueryTypes() const {
  return collect("queryTypes", {}, &DecodeQueryTypesResponse,
                 "error unmarshaling query types response");
}

Result<IPVersionsResponse> NextDNSClient::CollectIPVersions() const {
  return collect("ipVersions", {}, &DecodeIPVersionsResponse,
                 "error unmarshaling IP versions response");
}

Result<DNSSECResponse> NextDNSClient::CollectDNSSEC() const {
  return collect("dnssec", {}, &DecodeDNSSECResponse, "error unmarshaling DNSSEC response");
}

Result<EncryptionResponse> NextDNSClient::CollectEncryption() const {
  return collect("encryption", {}, &DecodeEncryptionResponse,
                 "error unmarshaling encryption response");
}

Result<DestinationsResponse> NextDNSClient::CollectDestinations() const {
  return collect("destinations", {{"type", {"countries"}}}, &DecodeDestinationsResponse,
                 "error unmarshaling destinations response");
}

std::string BaseURLFromEnvironment() {
  const char* value = std::getenv(kBaseURLVariable);
  std::string base = value != nullptr ? std::string(value) : std::string();
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base.empty() ? std::string(defaultBaseURL) : base;
}

std::unique_ptr<NextDNSClient> NewClient(std::string profile, std::string apiKey,
                                         std::shared_ptr<Logger> logger) {
  https::HTTPClientOptions options;
  options.ca_file = https::CaFileFromEnvironment();
  options.proxies = https::ProxySettings::FromEnvironment();
  return std::make_unique<NextDNSClient>(
      BaseURLFromEnvironment(), std::move(profile), std::move(apiKey),
      std::make_unique<https::PooledHTTPClient>(std::move(options)), std::move(logger));
}

}  // namespace fathomly::api
