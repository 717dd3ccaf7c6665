#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the Debian package of both programs in build-package/ and prints its
# path:
#   scripts/make-package.sh
# Install it with: sudo apt-get install ./build-package/tarnwick_<version>_amd64.deb
# The programs are built with the hardening flags dpkg-buildflags gives, in
# their own build folder so the development build keeps its flags.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh build package
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
eval "$(dpkg-buildflags --export=sh)"
# CMake reads no CPPFLAGS, so the preprocessor's flags join the compiler's.
cmake -S . -B build-package -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF \
    -DCMAKE_CXX_FLAGS="$CPPFLAGS $CXXFLAGS" \
    -DCMAKE_EXE_LINKER_FLAGS="$LDFLAGS" -DCMAKE_SHARED_LINKER_FLAGS="$LDFLAGS" >/dev/null
cmake --build build-package -j"$(nproc)" --target tarnwick tarnwick-cli tarnwick_icons_and_pages
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build-package/CMakeCache.txt)"
(cd build-package && cpack -G DEB >/dev/null)
deb="build-package/tarnwick_${version}_amd64.deb"
[ -f "$deb" ] || { echo "cpack made no $deb" >&2; exit 1; }
echo "$deb"
