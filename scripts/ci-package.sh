#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# CI: builds the Debian package, checks it with lintian (any error or warning
# fails; the informational tags are printed), installs it as a user would,
# runs the installed programs on a small NTFS volume, checks their hardening,
# and removes the package again.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh package-check
deb="$(scripts/make-package.sh | tail -n 1)"
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build-package/CMakeCache.txt)"

echo "lintian on $deb:"
lintian --display-info --pedantic --fail-on error,warning "$deb" ||
    { echo "lintian found errors or warnings in $deb" >&2; exit 1; }

work="$(mktemp -d)"
cleanup() {
    rm -rf "$work"
    if dpkg-query -W -f='${Status}' tarnwick 2>/dev/null | grep -q "ok installed"; then
        DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 remove -y -q tarnwick >/dev/null
    fi
}
trap cleanup EXIT

cmake --build build-package --target tarnwick-mkvolume >/dev/null
cat >"$work/volume.txt" <<'VOLUME'
size 8M
file Docs/setup.exe "MZ"
stream Docs/setup.exe:Zone.Identifier "[ZoneTransfer]\r\nZoneId=3\r\n"
stream Docs:hidden "a stream on a folder"
VOLUME
build-package/tests/fixtures/tarnwick-mkvolume "$work/volume.txt" "$work/volume.img"

# The libraries loaded when first needed show in no link.
depends="$(dpkg-deb -f "$deb" Depends)"
for p in libmagic1 libewf2 libvhdi1 libvmdk1 libqcow1 libvshadow1 libbfio1; do
    grep -qw "$p" <<<"$depends" || { echo "the package does not depend on $p" >&2; exit 1; }
done
DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 install -y -q "./$deb" >/dev/null
cli=/usr/bin/tarnwick-cli
[ -x "$cli" ] && [ -x /usr/bin/tarnwick ] || { echo "the package installed no programs" >&2; exit 1; }

for program in "$cli" /usr/bin/tarnwick; do
    "$program" --version | grep -qxF "$(basename "$program") $version" ||
        { echo "installed $program does not report $version" >&2; exit 1; }
done
"$cli" scan "$work/volume.img" 2>/dev/null | sort >"$work/scan.txt"
# Plain output quotes a path as the shell would read it back.
printf "'C:\\\\Docs'\thidden\t20\n'C:\\\\Docs\\\\setup.exe'\tZone.Identifier\t26\n" >"$work/expected.txt"
diff -u "$work/expected.txt" "$work/scan.txt" || { echo "the installed tarnwick-cli scanned wrongly" >&2; exit 1; }
/usr/bin/tarnwick --help | grep -q "Usage: tarnwick" || { echo "installed tarnwick does not start" >&2; exit 1; }
man -w tarnwick-cli >/dev/null && man -w tarnwick >/dev/null
[ -f /usr/share/bash-completion/completions/tarnwick-cli ]
# Hardened as Debian 12 builds its own: PIE, stack protector, fortified
# functions, read-only relocations bound at start. Its dpkg-buildflags adds no
# control-flow protection, so that is not asked for.
hardening-check --nocfprotection "$cli" /usr/bin/tarnwick || { echo "the installed programs are not hardened" >&2; exit 1; }

DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 remove -y -q tarnwick >/dev/null
[ ! -e "$cli" ] || { echo "removing the package left $cli" >&2; exit 1; }
echo "Package $deb: installed, scanned a volume, removed."
