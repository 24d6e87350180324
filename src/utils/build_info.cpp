#include "utils/build_info.h"

// They come from src/utils/CMakeLists.txt; the fallbacks keep a build
// without them (an IDE's indexer, a one-off compile) working.
#ifndef FATHOMLY_VERSION
#define FATHOMLY_VERSION "1.0.0"
#endif
#ifndef FATHOMLY_REVISION
#define FATHOMLY_REVISION "unknown"
#endif
#ifndef FATHOMLY_REVISION_DATE
#define FATHOMLY_REVISION_DATE ""
#endif

#define FATHOMLY_STRINGIFY_VALUE(x) #x
#define FATHOMLY_STRINGIFY(x) FATHOMLY_STRINGIFY_VALUE(x)

namespace fathomly::utils {

std::string_view Version() { return FATHOMLY_VERSION; }

std::string_view Revision() { return FATHOMLY_REVISION; }

std::string_view RevisionDate() { return FATHOMLY_REVISION_DATE; }

std::string_view Compiler() {
  // The compiler's own macros name it truthfully whatever CMake was told;
  // clang defines __GNUC__ too, so it is asked first.
#if defined(__clang__)
  return "clang++ " FATHOMLY_STRINGIFY(__clang_major__) "." FATHOMLY_STRINGIFY(
      __clang_minor__) "." FATHOMLY_STRINGIFY(__clang_patchlevel__);
#elif defined(__GNUC__)
  return "g++ " FATHOMLY_STRINGIFY(__GNUC__) "." FATHOMLY_STRINGIFY(
      __GNUC_MINOR__) "." FATHOMLY_STRINGIFY(__GNUC_PATCHLEVEL__);
#else
  return "unknown";
#endif
}

}  // namespace fathomly::utils
