/*
 * Builds the clients of several profiles around one HTTP client: the free function makes it from
 * the settings and wraps it when there is an observer, and NewClient passes the same pointer on
 * with the base URL, key and window.
 */
#include "api/client_factory.h"

#include <utility>

#include "api/nextdns_client.h"
#include "api/observed_http_client.h"

namespace fathomly::api {

ClientFactory::ClientFactory(std::string base_url, std::string api_key, QueryWindow window,
                             std::shared_ptr<https::HTTPClient> http_client)
    : base_url_(std::move(base_url)),
      api_key_(std::move(api_key)),
      window_(std::move(window)),
      http_client_(std::move(http_client)) {}

std::unique_ptr<Client> ClientFactory::NewClient(std::string profile,
                                                 std::shared_ptr<Logger> logger) const {
  // The shared pointer is copied, so a client stays usable after the factory is gone.
  return std::make_unique<NextDNSClient>(base_url_, std::move(profile), api_key_, http_client_,
                                         std::move(logger), window_);
}

ClientFactory NewClientFactory(std::string api_key, QueryWindow window, const APISettings& settings,
                               std::shared_ptr<CallObserver> observer) {
  std::shared_ptr<https::HTTPClient> http_client = NewAPIHTTPClient(settings);
  // Wrapped before the factory takes it, so the calls of every profile report to the one observer.
  if (observer) {
    http_client = std::make_shared<ObservedHTTPClient>(std::move(http_client), std::move(observer));
  }
  return ClientFactory(BaseURL(settings.base_url), std::move(api_key), std::move(window),
                       std::move(http_client));
}

}  // namespace fathomly::api
