#pragma once
// gzip compression of a whole answer body (libdeflate, which compresses a
// whole buffer in one call, a fifth faster than zlib's stream at the same
// level and a little smaller; bench/gzip_compare.sh). Level 1 (best speed):
// scrapes come every few seconds and metric texts are very repetitive, so it
// costs well under half the time of the default level while the body still
// shrinks more than fivefold.

#include <string>
#include <string_view>

#include "utils/result.h"

namespace fathomly::prom {

Result<std::string> GzipCompress(std::string_view data);

}  // namespace fathomly::prom
