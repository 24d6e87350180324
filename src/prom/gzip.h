#pragma once
// gzip compression of a whole answer body (zlib). Level 1 (best speed):
// scrapes come every few seconds and metric texts are very repetitive, so it
// costs well under half the time of the default level for 1,000 series while
// the body still shrinks more than tenfold.

#include <string>
#include <string_view>

#include "utils/result.h"

namespace fathomly::prom {

Result<std::string> GzipCompress(std::string_view data);

}  // namespace fathomly::prom
