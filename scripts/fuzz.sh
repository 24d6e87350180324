#!/usr/bin/env bash
# Builds every libFuzzer target (-DFATHOMLY_FUZZ=ON, clang) and runs each for
# SECONDS (default 60), starting from its seed corpus. Fails when any target
# finds a crash, a leak, undefined behaviour or an input slower than 10 s;
# the input that did it is left in the artifacts directory.
#
# Usage: scripts/fuzz.sh [SECONDS] [TARGET...]
# Build directory: build/fuzz, or $FUZZ_BUILD_DIR. New inputs the fuzzer
# finds are kept in <build>/corpus/<target>, never in the source tree.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift || true
build=${FUZZ_BUILD_DIR:-build/fuzz}
source_dir=$PWD

# target:seed corpus directory (empty: no seeds)
all_targets=(
  api_json_records_fuzzer:tests/fuzz/corpus
  fuzz_config_yaml:
  fuzz_config_command_line:
  fuzz_http_request:tests/fuzz_http/corpus/request
  fuzz_http_negotiation:tests/fuzz_http/corpus/negotiation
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
CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFATHOMLY_FUZZ=ON >/dev/null
names=()
for entry in "${targets[@]}"; do names+=("${entry%%:*}"); done
cmake --build "$build" -j"$(nproc)" --target "${names[@]}"

failed=()
for entry in "${targets[@]}"; do
  name=${entry%%:*}
  seeds=${entry#*:}
  program=$(find "$build/tests" -type f -name "$name" -perm -u+x | head -n 1)
  corpus=$build/corpus/$name
  artifacts=$build/artifacts/$name/
  mkdir -p "$corpus" "$artifacts"
  directories=("$corpus")
  if [[ -n $seeds ]]; then directories+=("$source_dir/$seeds"); fi
  echo "fuzz.sh: $name for ${seconds} s"
  if ! "$program" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$artifacts" "${directories[@]}" >"$build/$name.log" 2>&1; then
    failed+=("$name")
    tail -n 40 "$build/$name.log" >&2
  fi
  grep -E '^stat::number_of_executed_units|^#[0-9]+.*DONE' "$build/$name.log" || true
done

if ((${#failed[@]} > 0)); then
  echo "fuzz.sh: findings in ${failed[*]}; inputs in $build/artifacts/" >&2
  exit 1
fi
echo "fuzz.sh: no findings"
