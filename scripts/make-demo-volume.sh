#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Makes the demo NTFS volume (scripts/demo-volume.txt) as IMAGE, by default
# demo/demo.img. Builds tarnwick-mkvolume in build/ first when needed.
# Usage: scripts/make-demo-volume.sh [IMAGE]
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
image="${1:-$repo/demo/demo.img}"
tool="$repo/build/tests/fixtures/tarnwick-mkvolume"

if [ ! -f "$repo/build/build.ninja" ] && [ ! -f "$repo/build/Makefile" ]; then
  (cd "$repo" && cmake --preset default >/dev/null)
fi
cmake --build "$repo/build" --target tarnwick-mkvolume >/dev/null

mkdir -p "$(dirname "$image")"
image="$(cd "$(dirname "$image")" && pwd)/$(basename "$image")"
# An earlier demo volume in demo/ is replaced; anything else is left alone.
if [ -e "$image" ] || [ -L "$image" ]; then
  case "$image" in
    "$repo"/demo/*) [ -f "$image" ] && [ ! -L "$image" ] || { echo "$image is not a plain file; not replaced" >&2; exit 1; } ;;
    *) echo "$image exists; remove it first or choose another name" >&2; exit 1 ;;
  esac
fi

# Built beside the target and moved in, so a failure leaves the old image.
work="$(mktemp "$image.XXXXXX")"
rm -f "$work"
trap 'rm -f "$work"' EXIT
"$tool" "$repo/scripts/demo-volume.txt" "$work"
mv -f "$work" "$image"
trap - EXIT
echo "Demo volume: $image"
