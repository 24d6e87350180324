// Boost's assertions, as BOOST_ASSERT would report them, with one exception:
// Boost 1.74's HTTP parser asserts that a chunk header it resumes after
// need_more has at least 5 (or 3) bytes. A streamed request can resume it
// with fewer, e.g. "0\r\n" then "\r" then "\n"; the code after the assertion
// handles that correctly (it asks for more), and Beast has since corrected
// the assertion itself (boostorg/beast pull request 2861). Builds with
// assertions on would otherwise abort on a valid request that arrives in
// small pieces.
//
// Only built into the program when BOOST_ENABLE_ASSERT_HANDLER is defined:
// release builds compile every assertion out.

#ifdef BOOST_ENABLE_ASSERT_HANDLER

#include <boost/assert.hpp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool IsBeastChunkHeaderLengthAssertion(const char* expr, const char* function) {
  const bool length_check = std::strcmp(expr, "n >= 5") == 0 || std::strcmp(expr, "n >= 3") == 0;
  return length_check && std::strstr(function, "parse_chunk_header") != nullptr;
}

[[noreturn]] void Fail(const char* expr, const char* message, const char* function,
                       const char* file, long line) {
  std::fprintf(stderr, "%s:%ld: %s: Assertion `%s' failed.%s%s\n", file, line, function, expr,
               message == nullptr ? "" : " ", message == nullptr ? "" : message);
  std::abort();
}

}  // namespace

namespace boost {

void assertion_failed(const char* expr, const char* function, const char* file, long line) {
  if (IsBeastChunkHeaderLengthAssertion(expr, function)) return;
  Fail(expr, nullptr, function, file, line);
}

void assertion_failed_msg(const char* expr, const char* msg, const char* function, const char* file,
                          long line) {
  Fail(expr, msg, function, file, line);
}

}  // namespace boost

#endif
