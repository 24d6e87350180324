#pragma once
// Texts of operating-system errors in the form the rest of the system's
// messages use: "open /x/y.log: is a directory".

#include <string>
#include <string_view>

namespace fathomly::utils {

// The errno text with its first letter in lower case ("no such file or
// directory"); acronyms at the start keep their capitals.
std::string ErrnoText(int error_number);

// "<operation> <path>: <errno text>".
std::string PathErrorText(std::string_view operation, std::string_view path, int error_number);

}  // namespace fathomly::utils
