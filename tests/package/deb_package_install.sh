#!/usr/bin/env bash
# Installs the package into a throw-away root: an overlay of this system (every write goes
# to a temporary folder) in a mount namespace of its own, entered with chroot, so the real
# system is never changed. There: the maintainer scripts make the account, its folders and
# group; the program runs (--version, --list-monitors, and as the account with the system
# unit's environment, keeping its settings and log in the account's folders); systemd
# verifies the units; a purge removes the files. Needs root and overlayfs: skipped (77)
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

in_root dpkg --purge kelvane >/dev/null 2>&1 || fail "dpkg --purge"
for path in /usr/bin/kelvane /usr/lib/systemd/system/kelvane.service /var/lib/kelvane /var/log/kelvane; do
  [ ! -e "\$root\$path" ] || fail "\$path is left after the purge"
done
[ "\$failures" -eq 0 ] || exit 1
echo "installed, run as the account, verified and purged in a throw-away root"
INSIDE
status=0
unshare --mount --propagation private bash "$work/inside.sh" || status=$?
exit $status
