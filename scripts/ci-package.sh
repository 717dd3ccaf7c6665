#!/usr/bin/env bash
# CI: builds the Debian package, installs it as a user would, runs the
# installed programs on a small NTFS volume, and removes the package again.
set -euo pipefail
cd "$(dirname "$0")/.."
deb="$(scripts/make-package.sh | tail -n 1)"
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/CMakeCache.txt)"

work="$(mktemp -d)"
cleanup() {
    rm -rf "$work"
    if dpkg-query -W -f='${Status}' tarnwick 2>/dev/null | grep -q "ok installed"; then
        DEBIAN_FRONTEND=noninteractive apt-get remove -y -q tarnwick >/dev/null
    fi
}
trap cleanup EXIT

cmake --build build --target tarnwick-mkvolume >/dev/null
cat >"$work/volume.txt" <<'VOLUME'
size 8M
file Docs/setup.exe "MZ"
stream Docs/setup.exe:Zone.Identifier "[ZoneTransfer]\r\nZoneId=3\r\n"
stream Docs:hidden "a stream on a folder"
VOLUME
build/tests/fixtures/tarnwick-mkvolume "$work/volume.txt" "$work/volume.img"

# The libraries loaded when first needed show in no link.
depends="$(dpkg-deb -f "$deb" Depends)"
for p in libmagic1 libewf2 libvhdi1 libvmdk1 libqcow1 libvshadow1 libbfio1; do
    grep -qw "$p" <<<"$depends" || { echo "the package does not depend on $p" >&2; exit 1; }
done
DEBIAN_FRONTEND=noninteractive apt-get install -y -q "./$deb" >/dev/null
cli=/usr/bin/tarnwick-cli
[ -x "$cli" ] && [ -x /usr/bin/tarnwick ] || { echo "the package installed no programs" >&2; exit 1; }

# The version check runs once the companion has --version.
if "$cli" --help | grep -q -- "--version"; then
    "$cli" --version | grep -qF "$version" || { echo "installed tarnwick-cli does not report $version" >&2; exit 1; }
fi
"$cli" scan "$work/volume.img" 2>/dev/null | sort >"$work/scan.txt"
# Plain output quotes a path as the shell would read it back.
printf "'C:\\\\Docs'\thidden\t20\n'C:\\\\Docs\\\\setup.exe'\tZone.Identifier\t26\n" >"$work/expected.txt"
diff -u "$work/expected.txt" "$work/scan.txt" || { echo "the installed tarnwick-cli scanned wrongly" >&2; exit 1; }
/usr/bin/tarnwick --help | grep -q "Usage: tarnwick" || { echo "installed tarnwick does not start" >&2; exit 1; }
man -w tarnwick-cli >/dev/null && man -w tarnwick >/dev/null
[ -f /usr/share/bash-completion/completions/tarnwick-cli ]

DEBIAN_FRONTEND=noninteractive apt-get remove -y -q tarnwick >/dev/null
[ ! -e "$cli" ] || { echo "removing the package left $cli" >&2; exit 1; }
echo "Package $deb: installed, scanned a volume, removed."
