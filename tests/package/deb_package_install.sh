#!/usr/bin/env bash
# Installs the package into a throw-away root: an overlay of this system (every write goes
# to a temporary folder) in a mount namespace of its own, entered with chroot, so the real
# system is never changed. There: the maintainer scripts make the account, its folders and
# group; the program runs (--version, --list-monitors, and as the account with the system
# unit's environment, keeping its settings and log in the account's folders); systemd
# verifies the units; an enabled service is restarted by an upgrade and stopped by a removal;
# a purge removes the files and the links but keeps the service's workouts. Needs root and overlayfs: skipped (77)
# without them.
# Arguments: the folder holding the package, the version, the built program, the sources.
set -euo pipefail
folder=$1 version=$2
deb="$folder/kelvane_${version}_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || { echo "FAIL: $deb was not built"; exit 1; }
if [ "$(id -u)" -ne 0 ] || ! command -v unshare >/dev/null; then
  echo "skipped: installing into a throw-away root needs root and unshare"
  exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/upper" "$work/work" "$work/root"
cp "$deb" "$work/kelvane.deb"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')

# Runs inside the namespace; its mounts end with it.
cat > "$work/inside.sh" <<INSIDE
set -euo pipefail
root="$work/root"
mount -t overlay overlay -o "lowerdir=/,upperdir=$work/upper,workdir=$work/work" "\$root" || exit 77
mount --rbind /dev "\$root/dev"
mount -t proc proc "\$root/proc"
mount -t tmpfs tmpfs "\$root/run"
mount -t tmpfs tmpfs "\$root/tmp"
cp "$work/kelvane.deb" "\$root/tmp/"
in_root() { chroot "\$root" "\$@"; }
failures=0
fail() { echo "FAIL: \$*"; failures=\$((failures + 1)); }

in_root dpkg -i /tmp/kelvane.deb >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; exit 1; }
grep -i warning "$work/dpkg.log" && fail "dpkg -i warned"

account=\$(in_root getent passwd kelvane) || fail "no account kelvane"
[[ "\$account" == *":/var/lib/kelvane:"* ]] || fail "the account's home is not /var/lib/kelvane: \$account"
[ "\$(in_root id -gn kelvane)" = kelvane ] || fail "the account's group is not kelvane"
for d in /var/lib/kelvane /var/log/kelvane; do
  [ "\$(in_root stat -c '%U:%G %a' \$d)" = "kelvane:kelvane 750" ] || fail "\$d: \$(in_root stat -c '%U:%G %a' \$d)"
done

[ "\$(in_root kelvane --version)" = "Kelvane version $version" ] || fail "kelvane --version"
listing=\$(in_root kelvane --list-monitors) || fail "kelvane --list-monitors ended with \$?"
[ -n "\$listing" ] || fail "kelvane --list-monitors said nothing"
in_root man -w kelvane >/dev/null || fail "man kelvane finds no page"

# As the service runs: the account, the unit's environment, no terminal.
environment=\$(sed -n 's/^Environment=//p' "\$root/usr/lib/systemd/system/kelvane.service")
in_root runuser -u kelvane -- env \$environment kelvane --simulate --port $port </dev/null >/dev/null 2>&1 &
server=\$!
for _ in \$(seq 1 300); do
  grep -q "Starting pm 3 server on port $port" "\$root/var/log/kelvane/Kelvane.Log" 2>/dev/null && break
  sleep 0.1
done
grep -q "Starting pm 3 server on port $port" "\$root/var/log/kelvane/Kelvane.Log" 2>/dev/null ||
  fail "the service's log /var/log/kelvane/Kelvane.Log does not show the start"
[ "\$(in_root stat -c '%U %a' /var/lib/kelvane/Morwen/Kelvane/summarySecret 2>/dev/null)" = "kelvane 600" ] ||
  fail "the summary secret is not kept in the account's settings, for it alone"
kill -TERM \$server 2>/dev/null || true
wait \$server 2>/dev/null || true

if in_root sh -c 'command -v systemd-analyze' >/dev/null; then
  in_root systemd-analyze verify /usr/lib/systemd/system/kelvane.service ||
    fail "systemd-analyze verify: the system unit"
  mkdir -p "\$root/run/user/0"
  XDG_RUNTIME_DIR=/run/user/0 in_root systemd-analyze --user verify /usr/lib/systemd/user/kelvane.service 2>"\$root/tmp/user-verify" ||
    { grep -q 'Failed to initialize manager' "\$root/tmp/user-verify" &&
        echo "note: no user manager can be set up here; the user unit is not verified"; } ||
    { cat "\$root/tmp/user-verify"; fail "systemd-analyze verify: the user unit"; }
else
  echo "note: systemd-analyze is missing; the units are not verified"
fi

# The service as an administrator enables it, then an upgrade, a removal and a purge, with
# systemd's presence faked (its folder in /run) and deb-systemd-invoke recording its calls.
in_root systemctl enable kelvane.service >/dev/null 2>&1 || fail "systemctl enable kelvane"
wants=/etc/systemd/system/multi-user.target.wants/kelvane.service
[ -L "\$root\$wants" ] || fail "systemctl enable made no link"
mkdir -p "\$root/run/systemd/system"
printf '#!/bin/sh\necho "\$*" >> /tmp/invoked\n' > "\$root/usr/bin/deb-systemd-invoke"
chmod 755 "\$root/usr/bin/deb-systemd-invoke"
in_root dpkg -i /tmp/kelvane.deb >"$work/upgrade.log" 2>&1 || { cat "$work/upgrade.log"; fail "the upgrade"; }
grep -qx "try-restart kelvane.service" "\$root/tmp/invoked" 2>/dev/null ||
  fail "an upgrade does not restart a running service on the new program: \$(cat "\$root/tmp/invoked" 2>/dev/null)"
grep -q "^stop" "\$root/tmp/invoked" 2>/dev/null && fail "an upgrade stops the service"
kept=/var/lib/kelvane/Morwen/Kelvane/workouts/20260101-070000-0.workout
mkdir -p "\$root\$(dirname \$kept)"
echo "kelvane-workout 1" > "\$root\$kept"

in_root dpkg --purge kelvane >"$work/purge.log" 2>&1 || { cat "$work/purge.log"; fail "dpkg --purge"; }
grep -qx "stop kelvane.service" "\$root/tmp/invoked" || fail "a removal does not stop the service"
for path in /usr/bin/kelvane /usr/lib/systemd/system/kelvane.service /var/log/kelvane \
  /var/lib/kelvane/Morwen/Kelvane/summarySecret /etc/systemd/system/kelvane.service; do
  [ ! -e "\$root\$path" ] || fail "\$path is left after the purge"
done
[ ! -L "\$root\$wants" ] || fail "\$wants is left dangling after the purge"
[ -f "\$root\$kept" ] || fail "the purge removed the service's workouts"
grep -q "workouts are kept in /var/lib/kelvane/Morwen/Kelvane/workouts" "$work/purge.log" ||
  fail "the purge does not say where the workouts are: \$(cat "$work/purge.log")"
[ "\$failures" -eq 0 ] || exit 1
echo "installed, run as the account, verified and purged in a throw-away root"
INSIDE
status=0
unshare --mount --propagation private bash "$work/inside.sh" || status=$?
exit $status
