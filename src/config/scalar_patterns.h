#pragma once
// The shapes of two kinds of plain YAML scalar, as YAML's resolution rules
// write them: a float ("1.5", "-.5e3", "7.") and a timestamp ("2001-12-14",
// "2001-12-14t21:59:43.10-05:00", "2001-12-14 21:59:43.10 Z"). Matched by
// hand rather than with std::regex, whose patterns take longer to build than
// the rest of the exporter's start-up.

#include <string_view>

namespace fathomly::config {

// [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
bool LooksLikeFloat(std::string_view text);

// [0-9]{4}-[0-9]{1,2}-[0-9]{1,2}
//   (([Tt]|[ \t]+)[0-9]{1,2}:[0-9]{1,2}:[0-9]{1,2}(\.[0-9]*)?
//    ([ \t]*(Z|[-+][0-9]{1,2}(:[0-9]{2})?))?)?
bool LooksLikeTimestamp(std::string_view text);

}  // namespace fathomly::config
