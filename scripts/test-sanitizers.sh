#!/usr/bin/env bash
# Runs the test suite under the sanitizers and fails on any report:
#   1. everything built with AddressSanitizer (leak checking on) and UBSan,
#      the whole ctest suite;
#   2. ThreadSanitizer, the tests that run things concurrently: overlapping
#      scrapes, the token bucket under contention, logging from many threads,
#      the HTTP server's threads and a stop during scrapes.
# The exporter and the mock API that the end-to-end tests start are built the
# same way and inherit the options below, so a report in a child process
# fails its test too (a leak found at exit makes the exporter end with status 1).
#
# Usage: scripts/test-sanitizers.sh [asan|tsan]...   (default: both)
# Build directories: build/asan and build/tsan, or $ASAN_BUILD_DIR and
# $TSAN_BUILD_DIR.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh --with-tests --with-fuzz

parts=("$@")
if ((${#parts[@]} == 0)); then parts=(asan tsan); fi
jobs=$(nproc)
asan_build=${ASAN_BUILD_DIR:-build/asan}
tsan_build=${TSAN_BUILD_DIR:-build/tsan}

# The tests of the ThreadSanitizer run (ctest -R over the test names) and the
# executables that hold them, with the two binaries the end-to-end tests start.
tsan_tests='^(RateLimiter|LoggerTest|ServerTest|ServerShutdownTest|RunOnOwnThreadTest|ThreadCacheTest)\.'
tsan_tests+='|^(Registry|MetricsHandlerTest|GzipCompress|AgainstMock)\.Concurrent'
tsan_tests+='|^RequestDeadlineTest\.|^Trickled/TrickledRequestTest\.'
tsan_tests+='|^ScrapeTest\.(Overlapping|StopDuring)|^Signals/StopBySignalTest\.'
tsan_targets=(ratelimit_test logger_test http_tests prom_unit_tests api_mock_tests
  integration_tests fathomly fathomly-mock-api)

# Left out of the ASan+UBSan run, the two tests that take every descriptor:
# then UBSan's vptr check cannot probe memory (it needs a pipe for that) and
# reports a valid shared_ptr control block as an invalid object. Both run in
# the plain build.
asan_excluded='^CapacityTest\.(AcceptingResumesAfterDescriptorsRunOut|SilentConnectionsHoldingEveryDescriptorMakeRoomForAHealthCheck)$'

# Optimised a little: -O0 makes the instrumented tests needlessly slow. Line
# tables are all a report's stack trace needs, and much cheaper to build
# than full debug information. The libraries stay shared: the sanitizers
# look at our code, and their runtimes expect the C++ runtime as a shared
# library.
configure() {
  local build=$1 sanitize=$2
  shift 2
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 $debug_info" \
    -DFATHOMLY_BUILD_TESTS=ON -DFATHOMLY_SANITIZE="$sanitize" -DFATHOMLY_STATIC_LIBRARIES=OFF \
    "$@" >/dev/null
}

elapsed() { echo "$((SECONDS - $1)) s"; }

# The ASan+UBSan build is clang's, with the fuzz targets: the same build
# then serves the fuzz runs (scripts/fuzz.sh with FUZZ_BUILD_DIR).
run_asan() {
  local start=$SECONDS
  CXX=clang++ debug_info=-gline-tables-only configure "$asan_build" address,undefined \
    -DFATHOMLY_FUZZ=ON
  cmake --build "$asan_build" -j"$jobs"
  echo "test-sanitizers: ASan+UBSan build took $(elapsed "$start")"

  start=$SECONDS
  ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:abort_on_error=0:strict_string_checks=1:check_initialization_order=1:detect_stack_use_after_return=0 \
    UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    LSAN_OPTIONS=report_objects=1 \
    ctest --test-dir "$asan_build" --output-on-failure -j"$jobs" --timeout 300 \
    --exclude-regex "$asan_excluded"
  echo "test-sanitizers: ASan+UBSan tests took $(elapsed "$start")"
}

run_tsan() {
  local start=$SECONDS
  debug_info=-g1 configure "$tsan_build" thread -DFATHOMLY_FUZZ=OFF
  cmake --build "$tsan_build" -j"$jobs" --target "${tsan_targets[@]}"
  echo "test-sanitizers: TSan build took $(elapsed "$start")"

  start=$SECONDS
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions="$PWD/tests/tsan.supp" \
    ctest --test-dir "$tsan_build" --output-on-failure -j"$jobs" -R "$tsan_tests" --timeout 300
  echo "test-sanitizers: TSan tests took $(elapsed "$start")"
}

for part in "${parts[@]}"; do
  case "$part" in
    asan) run_asan ;;
    tsan) run_tsan ;;
    *)
      echo "usage: $0 [asan|tsan]..." >&2
      exit 2
      ;;
  esac
done
