#!/usr/bin/env bash
# Builds every libFuzzer target (-DFATHOMLY_FUZZ=ON, clang) and runs each for
# SECONDS (default 60), starting from its seed corpus. Fails when any target
# finds a crash, a leak, undefined behaviour or an input slower than FUZZ_TIMEOUT (10 s);
# the input that did it is left in the artifacts directory.
#
# Usage: scripts/fuzz.sh [SECONDS] [TARGET...]
# FUZZ_JOBS=N runs N targets at once (default 1); FUZZ_TIMEOUT=S makes an
# input slower than S seconds a finding (default 10).
# Build directory: build/fuzz, or $FUZZ_BUILD_DIR. New inputs the fuzzer
# finds are kept in <build>/corpus/<target>, never in the source tree.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift || true
build=${FUZZ_BUILD_DIR:-build/fuzz}
source_dir=$PWD

# target:seed corpus directory (the same corpora are replayed by the tests
# FuzzSeeds.<target>, see tests/fuzz/CMakeLists.txt)
all_targets=(
  api_json_records_fuzzer:tests/fuzz/api_json/corpus
  fuzz_config_yaml:tests/fuzz/config/corpus/yaml
  fuzz_config_command_line:tests/fuzz/config/corpus/command_line
  fuzz_http_request:tests/fuzz/http/corpus/request
  fuzz_http_negotiation:tests/fuzz/http/corpus/negotiation
  fuzz_http_response:tests/fuzz/http/corpus/response
  fuzz_http_h2_response:tests/fuzz/http/corpus/h2_response
)
targets=()
if (($# == 0)); then
  targets=("${all_targets[@]}")
else
  for wanted in "$@"; do
    for entry in "${all_targets[@]}"; do
      if [[ ${entry%%:*} == "$wanted" ]]; then targets+=("$entry"); fi
    done
  done
  if ((${#targets[@]} != $#)); then
    echo "fuzz.sh: unknown target among: $*" >&2
    exit 2
  fi
fi

scripts/install-deps.sh --with-tests --with-fuzz
if [[ -e $build/CMakeCache.txt ]]; then
  # A build configured before (by test-sanitizers.sh, say) keeps its
  # compiler and build type; it only gains the fuzz targets.
  cmake -S . -B "$build" -DFATHOMLY_FUZZ=ON >/dev/null
else
  CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFATHOMLY_FUZZ=ON >/dev/null
fi
names=()
for entry in "${targets[@]}"; do names+=("${entry%%:*}"); done
cmake --build "$build" -j"$(nproc)" --target "${names[@]}"

# Runs one target; its log and exit status stay in the build directory.
run_target() { # run_target NAME SEEDS
  local name=$1 seeds=$2 program corpus artifacts directories
  program=$(find "$build/tests" -type f -name "$name" -perm -u+x | head -n 1)
  corpus=$build/corpus/$name
  artifacts=$build/artifacts/$name/
  mkdir -p "$corpus" "$artifacts"
  directories=("$corpus" "$source_dir/$seeds")
  "$program" -max_total_time="$seconds" -timeout="$timeout" -print_final_stats=1 \
    -artifact_prefix="$artifacts" "${directories[@]}" >"$build/$name.log" 2>&1
}

# An input slower than FUZZ_TIMEOUT seconds (default 10) is a finding. The
# clock is the wall clock: on a machine busy with other work a fuzzer at low
# priority can wait that long for the CPU, so give long runs there more.
timeout=${FUZZ_TIMEOUT:-10}

# FUZZ_JOBS targets run at once (default 1).
jobs=${FUZZ_JOBS:-1}
pids=()
for entry in "${targets[@]}"; do
  while (($(jobs -rp | wc -l) >= jobs)); do wait -n || true; done
  echo "fuzz.sh: ${entry%%:*} for ${seconds} s"
  run_target "${entry%%:*}" "${entry#*:}" &
  pids+=($!)
done

failed=()
for i in "${!targets[@]}"; do
  name=${targets[$i]%%:*}
  if ! wait "${pids[$i]}"; then
    failed+=("$name")
    tail -n 40 "$build/$name.log" >&2
  fi
  echo "fuzz.sh: $name: $(grep -E '^stat::number_of_executed_units' "$build/$name.log" || echo 'no stats')"
done

if ((${#failed[@]} > 0)); then
  echo "fuzz.sh: findings in ${failed[*]}; inputs in $build/artifacts/" >&2
  exit 1
fi
echo "fuzz.sh: no findings"
