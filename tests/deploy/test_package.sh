#!/usr/bin/env bash
# Installs the Debian package on this machine, runs the exporter the way
# deploy/fathomly.service starts it, scrapes it, and removes the package.
#
#   test_package.sh [PACKAGE.deb]     default: builds one with scripts/package.sh
#
# Needs root: it runs dpkg. systemd is not PID 1 everywhere this runs, so the
# unit's sandbox is rebuilt by hand from the installed unit file: a fresh
# mount and network namespace (only loopback, so nothing leaves the machine),
# the configuration handed over as a credential copy in the working
# directory, /etc/corvane hidden, a private log directory owned by an
# unprivileged user from systemd's dynamic range, no new privileges and no
# capabilities.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
unit_path=/lib/systemd/system/fathomly.service
config_path=/etc/corvane/fathomly.yaml
service_uid=61999

[[ $(id -u) == 0 ]] || { echo "test_package.sh needs root (dpkg)" >&2; exit 1; }
if [[ $(dpkg-query -W -f='${db:Status-Status}' fathomly 2>/dev/null) != not-installed &&
      -n $(dpkg-query -W -f='${db:Status-Status}' fathomly 2>/dev/null) ]]; then
  echo "fathomly is already installed on this machine; the test leaves it alone" >&2
  exit 1
fi

deb=${1:-}
if [[ -z $deb ]]; then
  deb=$("$root/scripts/package.sh" | tail -n 1)
fi

work=$(mktemp -d)
chmod 0711 "$work"  # the service user reaches its credentials directory inside
cleanup() {
  dpkg -P fathomly >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }

echo "== package contents: $deb"
expected="./etc/corvane/fathomly.yaml -rw------- root/root
./lib/systemd/system/fathomly.service -rw-r--r-- root/root
./usr/bin/fathomly -rwxr-xr-x root/root
./usr/share/doc/fathomly/copyright -rw-r--r-- root/root"
actual=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6, $1, $2 }' | sort)
[[ $actual == "$expected" ]] || fail "files of the package:"$'\n'"$actual"$'\n'"expected:"$'\n'"$expected"
[[ $(dpkg-deb -I "$deb" conffiles) == "$config_path" ]] || fail "$config_path is not the package's conffile"
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libc6 libgnutls30 libstdc++6 ca-certificates; do
  [[ $depends == *"$lib"* ]] || fail "Depends lacks $lib: $depends"
done

echo "== install"
dpkg -i "$deb" >/dev/null
[[ $(stat -c '%a %U' "$config_path") == "600 root" ]] || fail "$config_path is not root's alone: $(stat -c '%a %U' "$config_path")"
cmp -s "$unit_path" "$root/deploy/fathomly.service" || fail "the installed unit differs from deploy/fathomly.service"

echo "== run as the unit would"
setting() { sed -n "s/^$1=//p" "$unit_path" | tail -n 1; }
exec_start=$(setting ExecStart)
credential=$(setting LoadCredential)
credential_name=${credential%%:*}
credential_source=${credential#*:}
hidden=$(setting TemporaryFileSystem)
hidden=${hidden%%:*}
logs_directory=/var/log/$(setting LogsDirectory)
umask_value=$(setting UMask)
[[ $(setting WorkingDirectory) == %d ]] || fail "the unit's working directory is not its credentials directory"

credentials=$work/credentials/fathomly.service
mkdir -p "$credentials"
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
# The one change to the installed configuration: a free port, so that the
# test does not collide with anything listening on 9876.
sed "s/^port:.*/port: $port/" "$credential_source" >"$credentials/$credential_name"
chown -R "$service_uid:$service_uid" "$credentials"
chmod 0400 "$credentials/$credential_name"
chmod 0500 "$credentials"

cat >"$work/inside.sh" <<INSIDE
set -euo pipefail
ip link set lo up
mount -t tmpfs -o ro,mode=0755 tmpfs "$hidden"
mount -t tmpfs -o mode=0755 tmpfs /var/log
mkdir -m 0750 "$logs_directory"
chown "$service_uid:$service_uid" "$logs_directory"
cd "$credentials"
umask "$umask_value"
# The API address points at a closed local port: every report fails at once.
env -i PATH=/usr/bin:/bin NEXTDNS_API_BASE_URL=http://127.0.0.1:9 \
  setpriv --reuid=$service_uid --regid=$service_uid --clear-groups --no-new-privs \
    --inh-caps=-all --bounding-set=-all -- $exec_start >"$work/stdout" 2>"$work/stderr" &
pid=\$!
for _ in \$(seq 100); do
  curl -fsS -o "$work/healthz" "http://127.0.0.1:$port/healthz" 2>/dev/null && break
  sleep 0.1
done
grep -E '^(Uid|NoNewPrivs|CapEff):' /proc/\$pid/status >"$work/status" || true
curl -sS -o "$work/metrics" -w '%{http_code}' "http://127.0.0.1:$port/metrics" >"$work/metrics_code" || true
kill -TERM \$pid
status=0
wait \$pid || status=\$?
echo \$status >"$work/exit_status"
stat -c '%a %u' "$logs_directory/fathomly.log" >"$work/log_stat" 2>/dev/null || true
cp "$logs_directory/fathomly.log" "$work/log" 2>/dev/null || true
INSIDE
unshare --mount --net --propagation private -- bash "$work/inside.sh" || fail "the sandboxed run did not complete"

show_output() { sed 's/^/    /' "$work/stderr" 2>/dev/null | tail -n 20; }
if jq -e . "$work/healthz" >/dev/null 2>&1; then
  echo "/healthz: $(cat "$work/healthz")"
else
  fail "/healthz did not answer with JSON"; show_output
fi
[[ $(cat "$work/metrics_code" 2>/dev/null) == 200 ]] || fail "/metrics answered $(cat "$work/metrics_code" 2>/dev/null)"
grep -qx 'nextdns_up 0' "$work/metrics" 2>/dev/null ||
  fail "/metrics does not report nextdns_up 0 with the API out of reach"
grep -q "^Uid:[[:space:]]*$service_uid[[:space:]]" "$work/status" || fail "not running as uid $service_uid: $(cat "$work/status")"
grep -q '^NoNewPrivs:[[:space:]]*1' "$work/status" || fail "no_new_privs is not set"
grep -q '^CapEff:[[:space:]]*0*$' "$work/status" || fail "the process holds capabilities"
[[ $(cat "$work/exit_status") == 0 ]] || { fail "exit status $(cat "$work/exit_status") after SIGTERM"; show_output; }
[[ $(cat "$work/log_stat" 2>/dev/null) == "600 $service_uid" ]] ||
  fail "log file in $logs_directory: $(cat "$work/log_stat" 2>/dev/null || echo missing), expected mode 600 owned by $service_uid"
grep -q 'Shutting down server' "$work/log" 2>/dev/null || fail "the log file lacks the shutdown line"

echo "== upgrade keeps a changed configuration"
echo "# changed by the administrator" >>"$config_path"
dpkg -i "$deb" >/dev/null
grep -q '^# changed by the administrator$' "$config_path" || fail "reinstalling replaced the changed $config_path"

echo "== remove and purge"
dpkg -r fathomly >/dev/null
[[ ! -e /usr/bin/fathomly && ! -e $unit_path ]] || fail "remove left the program or the unit behind"
[[ -e $config_path ]] || fail "remove deleted the configuration (it must stay until purge)"
dpkg -P fathomly >/dev/null
[[ ! -e $config_path ]] || fail "purge left $config_path behind"

((failed == 0)) && echo "package installs, runs sandboxed as the unit would, and removes cleanly"
exit $failed
