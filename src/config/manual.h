#pragma once
// The manual page's text beyond the flags: what the program does, the
// environment variables it reads and the files it uses. Kept beside the
// flags so that `fathomly --help-man` describes the program it comes with.

#include "flags/manual.h"

namespace fathomly::config {

flags::Manual ExporterManual();

}  // namespace fathomly::config
