#pragma once
// What this program was built from and with: the one source of the texts
// that --version prints and that the exporter reports about itself, so that
// both always agree.

#include <string_view>

namespace fathomly::utils {

// The release, e.g. "1.0.0" (CMake's FATHOMLY_VERSION).
std::string_view Version();

// The commit the build was configured from, e.g. "fabc505" (the short hash
// of `git rev-parse --short HEAD`), or "unknown" outside a git checkout.
std::string_view Revision();

// The date of that commit, "YYYY-MM-DD", or "" outside a git checkout.
std::string_view RevisionDate();

// The compiler that built the program, e.g. "g++ 12.2.0" or "clang++ 14.0.6".
std::string_view Compiler();

}  // namespace fathomly::utils
