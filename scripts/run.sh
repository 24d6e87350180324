#!/usr/bin/env bash
# Installs what fathomly needs, builds it (Release) and starts it in the
# foreground. Arguments are passed to the exporter, e.g. scripts/run.sh -c my.yaml
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DFATHOMLY_BUILD_TESTS=OFF >/dev/null
cmake --build build/release --target fathomly -j"$(nproc)"
exec build/release/fathomly "$@"
