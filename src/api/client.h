#pragma once
// The analytics reports of one NextDNS profile, read one at a time by their
// definition (api/reports.h). Each call makes one request; a failure has
// already been logged once when it is returned.

#include "api/reports.h"
#include "utils/result.h"

namespace fathomly::api {

class Client {
 public:
  virtual ~Client() = default;

  // The rows of the report, as decoded by its definition.
  virtual Result<Rows> Collect(const ReportDefinition& report) const = 0;
};

}  // namespace fathomly::api
