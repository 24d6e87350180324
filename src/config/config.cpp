/*
 * Builds one shared default record on first use, flag defaults included.
 */
#include "config/config.h"

namespace fathomly::config {

const Config& DefaultConfig() {
  static const Config defaults = [] {
    Config config;
    config.command_line = DefaultCommandLine();
    return config;
  }();
  return defaults;
}

}  // namespace fathomly::config
