#!/usr/bin/env bash
# Builds the Debian package of both programs in build/ and prints its path:
#   scripts/make-package.sh
# Install it with: sudo apt-get install ./build/tarnwick_<version>_amd64.deb
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j"$(nproc)" --target tarnwick tarnwick-cli tarnwick_icons_and_pages
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/CMakeCache.txt)"
(cd build && cpack -G DEB >/dev/null)
deb="build/tarnwick_${version}_amd64.deb"
[ -f "$deb" ] || { echo "cpack made no $deb" >&2; exit 1; }
echo "$deb"
