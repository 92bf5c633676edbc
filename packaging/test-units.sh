#!/usr/bin/env bash
# The systemd units as installed: the build installed into a scratch root,
# then `systemd-analyze verify` of an instance of the service and of the
# timer there (with the machine's own units beside them, and the installed
# manual pages for their Documentation= lines), and a dry run of
# systemd-sysusers for the account they run as. First a unit known to be
# good is verified the same way, so that a tool which cannot work in this
# environment is told apart from a fault of ours.
#   packaging/test-units.sh BUILD_DIR
set -euo pipefail
build=$1

if ! command -v systemd-analyze >/dev/null; then
  echo "SKIPPED: systemd-analyze is not installed (Debian's package systemd has it; tests/run-all.sh installs it)"
  exit 77
fi
host_units=""
for dir in /usr/lib/systemd/system /lib/systemd/system; do
  if [ -f "$dir/timers.target" ]; then host_units=$dir; break; fi
done
if [ -z "$host_units" ]; then
  echo "SKIPPED: this machine has no systemd units (no timers.target) for the units to be verified against"
  exit 77
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
root=$scratch/root
cmake --install "$build" --prefix "$root/usr" >"$scratch/install.log" || {
  cat "$scratch/install.log" >&2
  exit 1
}
units=$root/usr/lib/systemd/system
cp -an "$host_units/." "$units/"
export MANPATH=$root/usr/share/man

verify() {
  SYSTEMD_LOG_COLOR=0 systemd-analyze verify --root="$root" "$@" 2>&1
}

mkdir -p "$root/usr/libexec"
install -m 755 /dev/null "$root/usr/libexec/known-good"
cat >"$units/known-good.service" <<'EOF'
[Unit]
Description=A unit that systemd-analyze verify accepts wherever it works

[Service]
Type=oneshot
ExecStart=/usr/libexec/known-good
EOF
if ! known=$(verify --man=no known-good.service); then
  echo "SKIPPED: systemd-analyze verify cannot work here; on a unit known to be good it said: $known"
  exit 77
fi
rm "$units/known-good.service" "$root/usr/libexec/known-good"

instance=$(systemd-escape --path --template=m-rak@.service /srv/game)
[ "$instance" = m-rak@srv-game.service ] || { echo "FAILED: /srv/game escapes to $instance"; exit 1; }
echo "systemd-analyze verify $instance ${instance%.service}.timer"
if ! out=$(verify "$instance" "${instance%.service}.timer") || [ -n "$out" ]; then
  echo "FAILED: systemd-analyze verify found problems:"
  echo "$out"
  exit 1
fi
echo "ok: systemd-analyze verify accepts the service and the timer"

# The service's own time limit lies beyond the longest M-Herald is waited
# for by default (HeraldTimeout, 1800 seconds), so a hanging bulletin program
# is ended by the night, and the night itself ends in time for the next one.
limit=$(sed -n 's/^TimeoutStartSec=//p' "$units/m-rak@.service")
seconds=$(systemd-analyze timespan "$limit" 2>/dev/null | sed -n 's/^ *μs: *//p')
if [ -z "$seconds" ] || [ $((seconds / 1000000)) -le 1800 ]; then
  echo "FAILED: TimeoutStartSec=$limit does not lie beyond M-Herald's 1800 seconds"
  exit 1
fi
echo "ok: TimeoutStartSec=$limit lies beyond M-Herald's 1800 seconds"

# Whatever remains of the night's programs when it ends is ended by systemd.
kill_mode=$(sed -n 's/^KillMode=//p' "$units/m-rak@.service")
if [ "${kill_mode:-control-group}" != control-group ]; then
  echo "FAILED: KillMode=$kill_mode leaves programs of the night running after it"
  exit 1
fi
echo "ok: KillMode=control-group ends whatever remains of the night's programs"

# The account the service runs as, as systemd-sysusers would create it.
if command -v systemd-sysusers >/dev/null; then
  mkdir -p "$root/etc"
  created=$(systemd-sysusers --root="$root" --dry-run m-rak.conf 2>&1) || { echo "FAILED: $created"; exit 1; }
  echo "$created"
  grep -q "Creating user 'm-rak'" <<<"$created" || { echo "FAILED: systemd-sysusers would create no account m-rak"; exit 1; }
fi
