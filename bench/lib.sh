# shellcheck shell=bash
# Sourced by the scripts in bench/: finds the programs, starts the mock
# NextDNS API and the exporter on loopback ports, reads a process's memory and
# CPU time, and stops everything it started when the script exits.
#
# Every wait here is bounded; every process started goes into bench_pids and
# is stopped by the EXIT trap.

bench_repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BENCH_BUILD=${BENCH_BUILD:-$bench_repo/build-bench}
bench_exporter_bin=${BENCH_EXPORTER:-$BENCH_BUILD/fathomly} # another build of the exporter may be named
bench_mock_bin=${BENCH_MOCK:-$BENCH_BUILD/tools/fathomly-mock-api} # another build of the mock may be named
bench_load_client=$BENCH_BUILD/bench/fathomly-load-client
bench_hold_connections=$BENCH_BUILD/bench/fathomly-hold-connections
bench_slow_clients=$BENCH_BUILD/bench/fathomly-slow-clients
bench_endless_heads=$BENCH_BUILD/bench/fathomly-endless-heads
bench_startup_timer=$BENCH_BUILD/bench/fathomly-startup-timer

bench_work=$(mktemp -d)
bench_pids=()
# What bench_start_exporter adds to the exporter's command line, the scheme
# it serves, and what curl needs to ask it (a CA, credentials): for a run
# with --web.config.file.
bench_exporter_args=()
bench_exporter_scheme=http
bench_curl_args=()

bench_cleanup() {
  local pid
  for pid in "${bench_pids[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${bench_pids[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$bench_work"
}
trap bench_cleanup EXIT
trap 'exit 130' INT TERM

bench_log() { printf '%s: %s\n' "$(basename "$0" .sh)" "$*" >&2; }
bench_die() {
  bench_log "error: $*"
  exit 1
}

bench_require_programs() {
  local program
  for program in "$bench_exporter_bin" "$bench_mock_bin" "$bench_load_client" \
    "$bench_hold_connections" "$bench_slow_clients"; do
    [[ -x "$program" ]] || bench_die "$program is missing; build with scripts/bench.sh or" \
      "cmake --build $BENCH_BUILD --target fathomly fathomly-mock-api fathomly-load-client" \
      "fathomly-hold-connections fathomly-slow-clients"
  done
}

# The value of KEY in a line of key=value words: bench_field KEY LINE
bench_field() { sed -n "s/.*\\b$1=\\([^ ]*\\).*/\\1/p" <<<"$2"; }

# A loopback port that nothing listens on at the moment.
bench_free_port() {
  local port
  for _ in $(seq 200); do
    # Below Linux's ephemeral range (32768 and up), where the outgoing
    # connections of every other program on the machine take their ports.
    port=$((20000 + RANDOM % 12000))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "$port"
      return 0
    fi
  done
  bench_die "no free port found"
}

# Waits (at most SECONDS) until FILE holds a line matching PATTERN.
bench_wait_for_line() {
  local file=$1 pattern=$2 seconds=$3
  for _ in $(seq $((seconds * 20))); do
    grep -q "$pattern" "$file" 2>/dev/null && return 0
    sleep 0.05
  done
  return 1
}

# Starts the mock API with ROWS rows per list report. Sets mock_pid,
# mock_http_port and mock_https_port.
bench_start_mock() { # bench_start_mock [ROWS [MOCK_ARGS...]], e.g. bench_start_mock 100 --no-h2
  local rows=${1:-100}
  "$bench_mock_bin" --api-key test-key --ca-file "$bench_work/ca.pem" --rows "$rows" "${@:2}" \
    >"$bench_work/mock.out" 2>"$bench_work/mock.err" &
  mock_pid=$!
  bench_pids+=("$mock_pid")
  bench_wait_for_line "$bench_work/mock.out" "https=" 20 || bench_die "the mock API did not start"
  mock_http_port=$(sed -n 's/.*http=\([0-9]*\).*/\1/p' "$bench_work/mock.out")
  mock_https_port=$(sed -n 's/.*https=\([0-9]*\).*/\1/p' "$bench_work/mock.out")
}

# Sets a behaviour of the mock, e.g. '{"report":"*","delay_ms":5}'.
bench_mock_config() {
  curl -fsS -m 5 -X POST -H 'Content-Type: application/json' --data "$1" \
    "http://127.0.0.1:$mock_http_port/_mock/config" >/dev/null || bench_die "cannot configure the mock"
}

bench_mock_stats() { curl -fsS -m 5 "http://127.0.0.1:$mock_http_port/_mock/stats"; }

# The reports a scrape calls, one a line in its order, each path segment with
# its own query if any ("destinations?type=countries"), as the mock's report
# table gives them: the scripts call what the exporter calls.
bench_mock_reports() {
  curl -fsS -m 5 "http://127.0.0.1:$mock_http_port/_mock/reports" ||
    bench_die "cannot ask the mock for its reports"
}

# Polls URL until it answers 200, for at most SECONDS: bench_wait_until_serving
# URL [SECONDS] [PID]. Returns 1 on time-out, or as soon as process PID ends.
bench_wait_until_serving() {
  local url=$1 seconds=${2:-20} pid=${3:-}
  for _ in $(seq $((seconds * 50))); do
    curl -fs -m 1 -o /dev/null ${bench_curl_args[@]+"${bench_curl_args[@]}"} "$url" && return 0
    # The process that should answer has ended: no use waiting.
    [[ -z $pid ]] || kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.02
  done
  return 1
}

# Starts the exporter against the mock on a free port, optionally under a
# descriptor limit: bench_start_exporter [NOFILE [soft]], NOFILE the soft and
# the hard limit, or with "soft" only the soft one (which the exporter raises
# to the hard one). Sets exporter_pid, exporter_port and exporter_url, and
# waits until /healthz answers.
bench_start_exporter() {
  # A port found free can be taken before the exporter binds it; then the
  # exporter ends at once and another port is tried.
  local attempt
  for attempt in 1 2 3; do
    bench_try_start_exporter "$@" && return 0
    grep -q "address already in use" "$bench_work/exporter.err" || break
  done
  tail -n 20 "$bench_work/exporter.err" >&2
  bench_die "the exporter did not start"
}

bench_try_start_exporter() {
  local nofile=${1:-} which=${2:-}
  exporter_port=$(bench_free_port)
  exporter_url="$bench_exporter_scheme://127.0.0.1:$exporter_port"
  cat >"$bench_work/fathomly.yaml" <<YAML
address: 127.0.0.1
port: $exporter_port
log:
  logpath: ""
nextdns:
  api_key: test-key
  profile_id: abc123
YAML
  (
    if [[ $which == soft ]]; then ulimit -Sn "$nofile"; elif [[ -n $nofile ]]; then ulimit -n "$nofile"; fi
    unset NEXTDNS_API_KEY NEXTDNS_PROFILE_ID NEXTDNS_PORT
    export NEXTDNS_CONFIG_PATH="$bench_work/fathomly.yaml"
    export NEXTDNS_API_BASE_URL="https://127.0.0.1:$mock_https_port"
    export CURL_CA_BUNDLE="$bench_work/ca.pem"
    exec "$bench_exporter_bin" -c "$bench_work/fathomly.yaml" \
      ${bench_exporter_args[@]+"${bench_exporter_args[@]}"}
  ) >"$bench_work/exporter.out" 2>"$bench_work/exporter.err" &
  exporter_pid=$!
  bench_pids+=("$exporter_pid")
  bench_wait_until_serving "$exporter_url/healthz" 20 "$exporter_pid"
}

# Stops the exporter started last and waits for it (bounded: SIGKILL after 5 s).
bench_stop_exporter() {
  kill "$exporter_pid" 2>/dev/null || true
  for _ in $(seq 100); do
    kill -0 "$exporter_pid" 2>/dev/null || break
    sleep 0.05
  done
  kill -KILL "$exporter_pid" 2>/dev/null || true
  wait "$exporter_pid" 2>/dev/null || true
}

bench_alive() { kill -0 "$1" 2>/dev/null; }

# Makes bench_start_exporter run EXPORTER under valgrind's callgrind, which
# writes its profile to PROFILE when the exporter ends; further arguments go
# to valgrind.
bench_use_callgrind() { # bench_use_callgrind EXPORTER PROFILE [VALGRIND_ARGS...]
  local exporter=$1 profile=$2 wrapper=$bench_work/exporter-under-callgrind
  shift 2
  cat >"$wrapper" <<WRAPPER
#!/bin/sh
exec valgrind --tool=callgrind $* --callgrind-out-file=$profile $exporter "\$@"
WRAPPER
  chmod +x "$wrapper"
  bench_exporter_bin=$wrapper
}

# Stops an exporter started under callgrind and waits for it to write its
# profile to PROFILE (bounded: 30 s; callgrind is slow to end).
bench_stop_callgrind() { # bench_stop_callgrind PROFILE
  kill -TERM "$exporter_pid"
  for _ in $(seq 300); do
    bench_alive "$exporter_pid" || break
    sleep 0.1
  done
  [[ -s $1 ]] || bench_die "callgrind wrote no profile"
}

# Resident memory of PID in kB.
bench_rss_kb() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }

# Peak resident memory of PID in kB.
bench_peak_kb() { awk '/^VmHWM:/ {print $2}' "/proc/$1/status"; }

# A script's checks: each prints "ok" or "FAILED", and bench_end_checks ends
# the script with status 1 when any failed.
bench_failures=0
bench_check() { # bench_check DESCRIPTION COMMAND...
  local what=$1
  shift
  if "$@"; then echo "  ok: $what"; else
    echo "  FAILED: $what"
    bench_failures=$((bench_failures + 1))
  fi
}
bench_end_checks() { ((bench_failures == 0)) || bench_die "$bench_failures check(s) failed"; }

# CPU seconds (user + system) that PID has used so far.
bench_cpu_seconds() {
  local ticks
  ticks=$(sed 's/.*) //' "/proc/$1/stat" | awk '{print $12 + $13}')
  awk -v t="$ticks" -v hz="$(getconf CLK_TCK)" 'BEGIN {printf "%.3f", t / hz}'
}

# Arithmetic on decimals: bench_calc 'EXPRESSION' (awk syntax).
bench_calc() { awk "BEGIN {printf \"%.3f\", $1}"; }

# Appends key=value to the results file named by BENCH_RESULTS, if any.
bench_result() {
  [[ -z "${BENCH_RESULTS:-}" ]] || printf '%s=%s\n' "$1" "$2" >>"$BENCH_RESULTS"
}

# Machine and load, for the record.
bench_machine() {
  printf 'machine: %s cores, %s, %s MiB memory; load average %s\n' "$(nproc)" \
    "$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)" \
    "$(awk '/^MemTotal:/ {printf "%d", $2 / 1024}' /proc/meminfo)" \
    "$(cut -d' ' -f1-3 /proc/loadavg)"
}

# bench_write_secured_web_config USER PASSWORD: the exporter's certificate and
# key, and USER with a bcrypt hash of PASSWORD (cost 10, what htpasswd -B
# makes) made by the system's crypt(3) through perl, in
# $bench_work/web-config.yml.
bench_write_secured_web_config() {
  local user=$1 password=$2 hash
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 \
    -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 \
    -keyout "$bench_work/exporter.key" -out "$bench_work/exporter.crt" 2>/dev/null
  # shellcheck disable=SC2016 # a perl program
  hash=$(perl -e 'print crypt($ARGV[0], q($2b$10$) .
    join("", map { (".", "/", "A".."Z", "a".."z", 0..9)[rand 64] } 1..22))' "$password")
  # shellcheck disable=SC2016 # the literal prefix of a bcrypt hash
  [[ $hash == '$2b$10$'* ]] || bench_die "crypt(3) made no bcrypt hash: $hash"
  cat >"$bench_work/web-config.yml" <<YAML
tls_server_config:
  cert_file: exporter.crt
  key_file: exporter.key
basic_auth_users:
  $user: '$hash'
YAML
}
