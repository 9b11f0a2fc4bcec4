#!/usr/bin/env bash
# The package's control data and contents, lintian's verdict, and its man page: that it
# renders without warnings and names every option --help gives.
# Arguments: the folder holding the package, the version, the built program, the sources.
set -euo pipefail
folder=$1 version=$2 program=$3
arch=$(dpkg --print-architecture)
deb="$folder/kelvane_${version}_${arch}.deb"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

[ -f "$deb" ] || { echo "FAIL: $deb was not built"; exit 1; }

field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = kelvane ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', not $version"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture is '$(field Architecture)'"
depends=$(field Depends)
# adduser for the account; the rest found by dpkg-shlibdeps from the program's libraries.
for needed in adduser libc6 libstdc++6 libhidapi-hidraw0 libjsoncpp libboost-thread libmosquitto1; do
  [[ "$depends" == *"$needed"* ]] || fail "Depends lacks $needed: $depends"
done
control=$(dpkg-deb --info "$deb")
for script in postinst prerm postrm; do
  grep -Eq "^ +[0-9]+ bytes, +[0-9]+ lines +\* +$script " <<<"$control" ||
    fail "no executable $script in the control archive"
done

contents=$(dpkg-deb --contents "$deb" | awk '{print $NF}')
for path in ./usr/bin/kelvane ./usr/share/man/man1/kelvane.1.gz \
            ./usr/share/doc/kelvane/help.rtf ./usr/share/doc/kelvane/copyright \
            ./usr/share/doc/kelvane/changelog.gz \
            ./usr/lib/udev/rules.d/70-kelvane-ergometer-group.rules \
            ./usr/lib/systemd/system/kelvane.service ./usr/lib/systemd/user/kelvane.service; do
  grep -qxF "$path" <<<"$contents" || fail "$path is not in the package"
done
# Only the prefix's folders: nothing of the build machine's paths or the build tree.
if grep -v '^\./usr/' <<<"$contents" | grep -qv '^\./$'; then
  fail "files outside /usr: $(grep -v '^\./usr/' <<<"$contents" | tr '\n' ' ')"
fi

unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb --extract "$deb" "$unpacked"
# Stripped, as a package's program is; it still runs.
if readelf -S "$unpacked/usr/bin/kelvane" | grep -q '\.debug_info'; then
  fail "the program is not stripped"
fi
[ "$("$unpacked/usr/bin/kelvane" --version)" = "Kelvane version $version" ] ||
  fail "the packaged program does not say its version"
system_unit="$unpacked/usr/lib/systemd/system/kelvane.service"
grep -qx 'ExecStart=/usr/bin/kelvane' "$system_unit" || fail "the system unit does not start /usr/bin/kelvane"
grep -qx 'User=kelvane' "$system_unit" || fail "the system unit does not run as kelvane"
grep -q 'GROUP="kelvane"' "$unpacked/usr/lib/udev/rules.d/70-kelvane-ergometer-group.rules" ||
  fail "the udev rule does not grant the service's group"

if command -v lintian >/dev/null; then
  verdict=$(lintian "$deb" 2>&1 | grep -v "running with root privileges" || true)
  if grep -q '^E:' <<<"$verdict"; then fail "lintian: $(grep '^E:' <<<"$verdict")"; fi
  [ -z "$verdict" ] || echo "lintian says: $verdict"
else
  fail "lintian is missing (scripts/setup test installs it)"
fi

# The man page renders without a warning, and names every option of --help.
warnings=$(zcat "$unpacked/usr/share/man/man1/kelvane.1.gz" | groff -ww -z -man 2>&1 || true)
[ -z "$warnings" ] || fail "groff: $warnings"
page=$(zcat "$unpacked/usr/share/man/man1/kelvane.1.gz" | MANWIDTH=80 man -l - 2>/dev/null)
for option in $("$program" --help | grep -oE '^  --[a-z-]+' | sort -u); do
  grep -q -- "$option" <<<"$page" || fail "the man page does not name $option"
done

[ "$failures" -eq 0 ] || exit 1
echo "package $deb: control data, contents, lintian and man page as expected"
