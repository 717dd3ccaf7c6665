#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the Debian 12 packages of the groups named, or of every group:
#   scripts/install-deps.sh [build|test|windows|sanitizers|package|package-check]...
#   build          the two programs (what a package build needs)
#   test           the test suite, the demo and the screenshots
#   windows        the Windows cross build and its tests under wine
#   sanitizers     the clang fuzzer build
#   package        making the Debian package (with build)
#   package-check  checking the package once made: lintian, hardening-check
# Only packages that are missing are installed, so a second run is quick. A
# dpkg lock another apt holds is waited for, up to five minutes.
set -euo pipefail

declare -A groups=(
  [build]="build-essential cmake ninja-build pkg-config qt6-base-dev qt6-base-dev-tools libgl-dev
           ntfs-3g-dev libmagic-dev libyara-dev
           libblkid-dev libewf-dev libvhdi-dev libvmdk-dev libqcow-dev libvshadow-dev libbfio-dev"
  [test]="clang-format ntfs-3g fdisk qemu-utils ewf-tools libvshadow-utils fuse3
          libgtest-dev libgmock-dev sleuthkit xvfb xauth
          file man-db bash-completion desktop-file-utils appstream"
  [windows]="g++-mingw-w64-x86-64 googletest wine64"
  [sanitizers]="clang libclang-rt-14-dev"
  [package]="dpkg-dev file"
  [package-check]="lintian devscripts ntfs-3g man-db"
)
names=("$@")
[ ${#names[@]} -gt 0 ] || names=(build test windows sanitizers package package-check)

packages=()
for name in "${names[@]}"; do
  [ -n "${groups[$name]+set}" ] || { echo "install-deps.sh: no group '$name'" >&2; exit 2; }
  # shellcheck disable=SC2206 # the lists are split on white space
  packages+=(${groups[$name]})
done

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  apt_get=("${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300)
  "${apt_get[@]}" update -q
  "${apt_get[@]}" install -y -q --no-install-recommends "${missing[@]}"
fi
