#pragma once
// Strings as the protobuf text format writes them, for the proto text
// exposition formats and for samples shown in gathering errors.

#include <string>
#include <string_view>

namespace fathomly::prom {

// Appends text in double quotes with C escapes (\n \r \t \" \' \\) and every
// other byte outside printable ASCII as three octal digits (\303\251), as
// protobuf's TextFormat printer writes strings.
void AppendProtoTextString(std::string& out, std::string_view text);

}  // namespace fathomly::prom
