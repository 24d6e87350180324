#include "utils/descriptor_limit.h"

#include <sys/resource.h>

namespace fathomly::utils {

void RaiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  // A failure leaves the limit as it was, which the server copes with.
  (void)::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace fathomly::utils
