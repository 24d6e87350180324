#!/usr/bin/env bash
# process_start_time_seconds under the systemd unit's /proc: the unit sets
# ProcSubset=pid, which mounts /proc with subset=pid and so hides /proc/stat
# (and its boot time). Runs the exporter in mount and PID namespaces of its
# own, on a /proc mounted as the unit mounts it, scrapes the metrics path and
# checks that the start time is served and lies between the moments just
# before the start and just after the first answer.
#
# Needs root or unprivileged user namespaces, and a kernel with procfs's
# subset=pid (5.8 or newer); exits 77 (skipped) without them.
#
# usage: check_start_time_sandboxed.sh FATHOMLY_BINARY
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
fathomly=$(realpath "$1")
skipped=77

grep -qx 'ProcSubset=pid' "$root/deploy/fathomly.service" ||
  { echo "deploy/fathomly.service no longer sets ProcSubset=pid: change this test with it"; exit 1; }

as_root=()
((EUID == 0)) || as_root=(--map-root-user)
sandbox=(unshare "${as_root[@]}" --mount --pid --fork --kill-child)
# shellcheck disable=SC2016 # expanded by the inner shell
if ! "${sandbox[@]}" sh -c 'mount -t proc -o subset=pid proc /proc && test ! -e /proc/stat' \
  2>/dev/null; then
  echo "cannot mount /proc with subset=pid in a namespace here; skipped"
  exit "$skipped"
fi

work=$(mktemp -d)
pid=
# unshare ignores SIGTERM while it waits for its child: the exporter, its
# child, is stopped, and unshare then ends with it.
cleanup() {
  if [[ -n $pid ]]; then
    pkill -TERM -P "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat >"$work/fathomly.yaml" <<YAML
address: 127.0.0.1
port: $port
log:
  logpath: "$work/fathomly.log"
nextdns:
  api_key: sandbox-key
  profile_id: sandbox1
YAML

now() { date +%s.%N; }
before=$(now)
# The API is a closed local port: the scrape's report calls fail at once,
# which costs nothing here. The sandbox's shell checks that /proc/stat is
# really gone before it becomes the exporter.
# shellcheck disable=SC2016 # expanded by the inner shell
(cd "$work" && NEXTDNS_API_BASE_URL=http://127.0.0.1:9 exec "${sandbox[@]}" sh -c '
  mount -t proc -o subset=pid proc /proc || exit 90
  if [ -e /proc/stat ]; then echo "/proc/stat is still there" >&2; exit 91; fi
  exec "$0"' "$fathomly" >"$work/fathomly.out" 2>"$work/fathomly.err") &
pid=$!
for _ in $(seq 100); do
  curl -fsS -o /dev/null "http://127.0.0.1:$port/healthz" 2>/dev/null && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
after=$(now)
if ! curl -fsS -o "$work/metrics" "http://127.0.0.1:$port/metrics"; then
  echo "the sandboxed exporter did not answer a scrape"
  tail -n 20 "$work/fathomly.err"
  exit 1
fi

start=$(sed -n 's/^process_start_time_seconds \(.*\)$/\1/p' "$work/metrics")
if [[ -z $start ]]; then
  echo "no process_start_time_seconds with /proc/stat hidden"
  grep '^process_' "$work/metrics" || true
  exit 1
fi
# The start is known to a clock tick (10 ms); the margins allow for that.
if ! awk -v s="$start" -v b="$before" -v a="$after" 'BEGIN { exit !(s >= b - 0.05 && s <= a + 0.05) }'; then
  echo "process_start_time_seconds $start is not between $before and $after"
  exit 1
fi
echo "process_start_time_seconds $start, between $before and $after, with /proc/stat hidden"
