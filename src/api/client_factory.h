#pragma once
// The NextDNS clients of any number of profiles with one API key and one
// window. They all go through one HTTPS client, so the calls of every profile
// share its pool of kept-alive connections and its trust store: a probe of
// another profile costs no TLS handshake when a connection is idle.

#include <memory>
#include <string>

#include "api/call_observer.h"
#include "api/client.h"
#include "api/logger.h"
#include "api/nextdns_client.h"
#include "api/query.h"
#include "https/http_client.h"

namespace fathomly::api {

class ClientFactory {
 public:
  // base_url as NextDNSClient takes it; the HTTP client is shared by every
  // client made here.
  ClientFactory(std::string base_url, std::string api_key, QueryWindow window,
                std::shared_ptr<https::HTTPClient> http_client);

  // The client of one profile, logging through logger. The profile is taken
  // as given: callers check it when it comes from outside.
  std::unique_ptr<Client> NewClient(std::string profile, std::shared_ptr<Logger> logger) const;

 private:
  const std::string base_url_;
  const std::string api_key_;
  const QueryWindow window_;
  const std::shared_ptr<https::HTTPClient> http_client_;
};

// The factory of the running exporter: the settings' base URL (BaseURL) and
// the project's HTTPS client made with them (NewAPIHTTPClient), telling
// observer, when given, how every call ended.
ClientFactory NewClientFactory(std::string api_key, QueryWindow window, const APISettings& settings,
                               std::shared_ptr<CallObserver> observer = nullptr);

}  // namespace fathomly::api
