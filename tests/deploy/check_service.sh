#!/usr/bin/env bash
# Checks the systemd unit and the example configuration that ship together:
#   - systemd-analyze verify finds nothing to say about the unit (an unknown
#     or misspelt directive is only a warning there, so any output fails);
#   - its sandbox keeps an exposure score of at most 2.0 (systemd-analyze security);
#   - the unit, the example configuration and the package agree on paths:
#     the binary, the configuration file handed over as a credential, the
#     log directory the default log path needs;
#   - the exporter's line scan of the example configuration finds the same
#     credentials as its YAML reader.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
unit=$root/deploy/fathomly.service
config=$root/deploy/fathomly.yaml
max_exposure=2.0
command -v systemd-analyze >/dev/null || { echo "missing tool: systemd-analyze (package systemd)" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "$*"; failed=1; }

setting() { sed -n "s/^$1=//p" "$unit" | tail -n 1; }

# verify refuses a unit whose program is missing; the package installs it
# later, so the copy checked here starts an executable that exists.
exec_start=$(setting ExecStart)
sed "s#^ExecStart=.*#ExecStart=$(command -v true)#" "$unit" >"$work/fathomly.service"
if ! verify=$(systemd-analyze verify "$work/fathomly.service" 2>&1) || [[ -n $verify ]]; then
  fail "systemd-analyze verify: $verify"
fi

exposure=$(systemd-analyze security --offline=true "$unit" 2>&1 |
  sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p')
if [[ -z $exposure ]]; then
  fail "systemd-analyze security gave no exposure level"
elif awk -v e="$exposure" -v m="$max_exposure" 'BEGIN { exit !(e > m) }'; then
  fail "exposure level $exposure is above $max_exposure"
fi

# Paths the unit, the package and the example configuration share.
[[ $exec_start == /usr/bin/fathomly* ]] || fail "ExecStart runs $exec_start, the package installs /usr/bin/fathomly"
[[ $(setting DynamicUser) == yes ]] || fail "the unit does not run as a dynamic user"
credential=$(setting LoadCredential)
[[ $credential == fathomly.yaml:/etc/corvane/fathomly.yaml ]] ||
  fail "LoadCredential=$credential: expected the package's /etc/corvane/fathomly.yaml as ./fathomly.yaml"
[[ $(setting WorkingDirectory) == %d ]] ||
  fail "WorkingDirectory must be the credentials directory, where ./fathomly.yaml is found"
[[ $(setting TemporaryFileSystem) == /etc/corvane* ]] ||
  fail "/etc/corvane is not hidden, so the root-only original would be found before the copy"
logpath=$(yq -r '.log.logpath' "$config")
[[ ${logpath%/*} == "/var/log/$(setting LogsDirectory)" ]] ||
  fail "log path $logpath is outside the unit's LogsDirectory=$(setting LogsDirectory)"

# The exporter takes the credentials from the last line that mentions each key
# name, cut at the first ":" and "#" and trimmed of quotes and spaces; a
# comment added after the key lines would silently replace them.
# A line that names both keys counts as an api_key line.
line_scan() {
  grep -F "$1" "$config" | { [[ $1 == api_key ]] && cat || grep -vF api_key; } | tail -n 1 | cut -d: -f2 | cut -d'#' -f1 |
    sed -E "s/^[[:space:]]+//; s/[[:space:]]+\$//; s/^[\"' ]+//; s/[\"' ]+\$//"
}
for key in api_key profile_id; do
  scanned=$(line_scan "$key")
  parsed=$(yq -r ".nextdns.$key" "$config")
  [[ $scanned == "$parsed" ]] ||
    fail "example configuration: the line scan reads $key as \"$scanned\", the YAML reader as \"$parsed\""
done

((failed == 0)) && echo "unit verified, exposure $exposure; unit, package and example configuration agree"
exit $failed
