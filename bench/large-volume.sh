#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Makes the volume of 1,000,000 files that `mft_bench --large` measures, once:
# it is kept in the cache folder, since building it takes minutes. The layout
# is that of the generated benchmark volumes (about 90 files per folder, three
# levels deep, one file in a hundred with a named stream).
# Usage: bench/large-volume.sh [BUILD_DIR]   (default: build)
set -eu
build=${1:-build}
files=1000000
dir=${XDG_CACHE_HOME:-$HOME/.cache}/tarnwick-bench
image=$dir/files-$files.img
if [ -f "$image" ]; then
    echo "$image"
    exit 0
fi
mkdir -p "$dir"
description=$(mktemp)
trap 'rm -f "$description" "$image.part"' EXIT
awk -v files=$files 'BEGIN {
    mb = int(files / 400) + 32; if (mb < 64) mb = 64
    printf "size %dM\n", mb
    for (i = 0; i < files; i++) {
        f = int(i / 90)
        path = sprintf("d%d/s%d/t%d/f%d.dat", int(f / 100), int(f / 10) % 10, f % 10, i)
        if (i % 100 == 0)
            printf "stream %s:Zone.Identifier \"[ZoneTransfer]\\r\\nZoneId=3\\r\\n\"\n", path
        else
            printf "file %s\n", path
    }
}' > "$description"
rm -f "$image.part"
"$build/tests/fixtures/tarnwick-mkvolume" "$description" "$image.part"
mv "$image.part" "$image"
echo "$image"
