#include "config/config.h"

namespace fathomly::config {

const Config& DefaultConfig() {
  static const Config defaults;
  return defaults;
}

}  // namespace fathomly::config
