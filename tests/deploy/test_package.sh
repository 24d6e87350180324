#!/usr/bin/env bash
# Installs the Debian package on this machine, runs the exporter the way
# deploy/fathomly.service starts it, scrapes it, and removes the package.
# Before that, lintian checks the package (any error or warning fails; info
# tags and the package's own overrides do not), and after installing, the
# manual page, the shell completion and the examples are checked.
#
#   test_package.sh [PACKAGE.deb]     default: builds one with scripts/package.sh
#
# Installs lintian and man when they are missing
# (scripts/install-deps.sh --with-package-test).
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

"$root/scripts/install-deps.sh" --with-package-test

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
./usr/share/bash-completion/completions/fathomly -rw-r--r-- root/root
./usr/share/doc/fathomly/changelog.gz -rw-r--r-- root/root
./usr/share/doc/fathomly/copyright -rw-r--r-- root/root
./usr/share/doc/fathomly/examples/alerts.yml -rw-r--r-- root/root
./usr/share/doc/fathomly/examples/fathomly.yaml -rw-r--r-- root/root
./usr/share/doc/fathomly/examples/grafana-dashboard.json -rw-r--r-- root/root
./usr/share/doc/fathomly/examples/prometheus.yml -rw-r--r-- root/root
./usr/share/doc/fathomly/examples/web-config.yml -rw-r--r-- root/root
./usr/share/lintian/overrides/fathomly -rw-r--r-- root/root
./usr/share/man/man1/fathomly.1.gz -rw-r--r-- root/root
./usr/share/zsh/vendor-completions/_fathomly -rw-r--r-- root/root"
actual=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6, $1, $2 }' | sort)
[[ $actual == "$expected" ]] || fail "files of the package:"$'\n'"$actual"$'\n'"expected:"$'\n'"$expected"
[[ $(dpkg-deb -I "$deb" conffiles) == "$config_path" ]] || fail "$config_path is not the package's conffile"
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libc6 ca-certificates; do
  [[ $depends == *"$lib"* ]] || fail "Depends lacks $lib: $depends"
done
# OpenSSL, yaml-cpp, fmt, libdeflate and the C++ runtime are linked in: the
# package names none of their shared libraries.
for lib in libssl libstdc++ libyaml-cpp libfmt libdeflate libgnutls; do
  [[ $depends != *"$lib"* ]] || fail "Depends names $lib, which is linked in: $depends"
done

echo "== lintian"
# Overridden tags (the root-only configuration) and info tags pass.
lintian_status=0
lintian --fail-on error,warning "$deb" >"$work/lintian" 2>&1 || lintian_status=$?
grep -v '^running with root privileges' "$work/lintian" | sed 's/^/    /' || true
((lintian_status == 0)) || fail "lintian reports errors or warnings (status $lintian_status)"

echo "== install"
dpkg -i "$deb" >/dev/null
[[ $(stat -c '%a %U' "$config_path") == "600 root" ]] || fail "$config_path is not root's alone: $(stat -c '%a %U' "$config_path")"
cmp -s "$unit_path" "$root/deploy/fathomly.service" || fail "the installed unit differs from deploy/fathomly.service"

echo "== version, manual page, completion, changelog and examples"
version_line=$(/usr/bin/fathomly --version 2>/dev/null) || fail "fathomly --version did not end with status 0"
version_format='^fathomly, version [0-9]+\.[0-9]+\.[0-9]+ \(revision: ([0-9a-f]+|unknown), compiler: (g|clang)\+\+ [0-9.]+\)$'
[[ $version_line =~ $version_format ]] || fail "fathomly --version printed: $version_line"
man_page=/usr/share/man/man1/fathomly.1.gz
gzip -t "$man_page" || fail "$man_page is no gzip file"
man_text=$(MANWIDTH=80 MANPAGER=cat man --warnings -l "$man_page" 2>"$work/man_warnings") ||
  fail "man cannot show $man_page"
[[ ! -s $work/man_warnings ]] || fail "man warns about $man_page: $(cat "$work/man_warnings")"
for section in NAME SYNOPSIS DESCRIPTION OPTIONS ENVIRONMENT FILES; do
  grep -qx "$section" <<<"$man_text" || fail "the manual page lacks the section $section"
done
for text in '--[no-]version' '--config.file=' NEXTDNS_API_KEY CURL_CA_BUNDLE https_proxy \
            /etc/corvane/fathomly.yaml ./config.yaml /lib/systemd/system/fathomly.service; do
  grep -qF -- "$text" <<<"$man_text" || fail "the manual page does not mention $text"
done
[[ $(lexgrog "$man_page" 2>&1) == *'fathomly - Prometheus exporter'* ]] ||
  fail "lexgrog finds no NAME line: $(lexgrog "$man_page" 2>&1)"
[[ $(bash -c 'source /usr/share/bash-completion/completions/fathomly && complete -p fathomly') == *"-F _fathomly_complete"* ]] ||
  fail "the bash completion does not register for fathomly"
[[ $(head -n 1 /usr/share/zsh/vendor-completions/_fathomly) == "#compdef fathomly" ]] ||
  fail "the zsh completion does not begin with #compdef fathomly"
zcat /usr/share/doc/fathomly/changelog.gz | head -n 1 | grep -q '^fathomly (' ||
  fail "changelog.gz does not begin with an entry of fathomly"
for example in fathomly.yaml prometheus.yml alerts.yml grafana-dashboard.json web-config.yml; do
  cmp -s "/usr/share/doc/fathomly/examples/$example" "$root/deploy/$example" ||
    fail "/usr/share/doc/fathomly/examples/$example differs from deploy/$example"
done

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
[[ ! -e /usr/share/man/man1/fathomly.1.gz && ! -e /usr/share/doc/fathomly ]] || fail "remove left the documentation behind"
[[ -e $config_path ]] || fail "remove deleted the configuration (it must stay until purge)"
dpkg -P fathomly >/dev/null
[[ ! -e $config_path ]] || fail "purge left $config_path behind"

((failed == 0)) && echo "package installs, runs sandboxed as the unit would, and removes cleanly"
exit $failed
