#pragma once
// gzip compression of a whole answer body (zlib, default level).

#include <string>
#include <string_view>

#include "utils/result.h"

namespace fathomly::prom {

Result<std::string> GzipCompress(std::string_view data);

}  // namespace fathomly::prom
