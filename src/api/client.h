#pragma once
// The nine analytics reports of one NextDNS profile, in the order the
// collector reads them. Each call makes one request; a failure has already
// been logged once when it is returned.

#include "api/records.h"
#include "utils/result.h"

namespace fathomly::api {

class Client {
 public:
  virtual ~Client() = default;

  virtual Result<StatusMetrics> CollectStatus() const = 0;
  virtual Result<DomainsResponse> CollectDomains() const = 0;
  virtual Result<DevicesResponse> CollectDevices() const = 0;
  virtual Result<ProtocolsResponse> CollectProtocols() const = 0;
  virtual Result<QueryTypesResponse> CollectQueryTypes() const = 0;
  virtual Result<IPVersionsResponse> CollectIPVersions() const = 0;
  virtual Result<DNSSECResponse> CollectDNSSEC() const = 0;
  virtual Result<EncryptionResponse> CollectEncryption() const = 0;
  virtual Result<DestinationsResponse> CollectDestinations() const = 0;
};

}  // namespace fathomly::api
