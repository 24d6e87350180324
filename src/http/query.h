#pragma once
// The query of a request as names and values, decoded as HTML forms encode
// them.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "utils/result.h"

namespace fathomly::http {

// Name to its values, in the order the query gave them.
using QueryValues = std::map<std::string, std::vector<std::string>, std::less<>>;

// Splits raw_query (what follows "?") at "&" into "name=value" pairs; a pair
// without "=" has the empty value, empty pairs are skipped. In names and
// values "+" stands for a space and %XX for a byte. A "%" without two hex
// digits after it is an error ("invalid URL escape ...").
Result<QueryValues> ParseQuery(std::string_view raw_query);

}  // namespace fathomly::http
