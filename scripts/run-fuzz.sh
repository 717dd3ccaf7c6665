#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the NTFS image fuzzer (build-fuzz), seeds it with small fixture
# images made from fuzz/seeds/*.vol and runs it for a bounded time.
# Usage: scripts/run-fuzz.sh [SECONDS]   (default 180)
# A crash, a hang or a leak stops it with its input in build-fuzz/artifacts/
# and fails the script; the corpus grows in build-fuzz/corpus between runs.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-180}
scripts/install-deps.sh
cmake --preset fuzz
cmake --build --preset fuzz -j"$(nproc)" --target ntfs_image_fuzzer disk_structures_fuzzer mft_record_fuzzer \
  usn_journal_fuzzer tarnwick-mkvolume

out=build-fuzz
start=$SECONDS
mkvolume() { ASAN_OPTIONS=detect_leaks=0 "$out/tests/fixtures/tarnwick-mkvolume" "$@"; }
rm -rf "$out/seeds" "$out/large"
mkdir -p "$out/seeds" "$out/large" "$out/corpus" "$out/artifacts"
for description in fuzz/seeds/*.vol; do
  mkvolume "$description" "$out/seeds/$(basename "$description" .vol).img"
done
# The $MFT's size fields claiming 2^28 records, mirrored into $MFTMirr (else
# the mount refuses the volume and the reader's size checks never meet it).
mkvolume --mft-claim=268435456 fuzz/seeds/streams.vol "$out/seeds/mft_claim.img"

# Volumes larger than an input may be, made here and run once each before
# the fuzzing: more than 4,096 records (the folder check's own thread) and
# more than 65,536 (the parse in parts).
for files in 5000 70000; do
  for ((i = 0; i < files; ++i)); do
    echo "file d$((i / 1000))/f$i \"\""
  done | { echo "size 128M"; cat; } >"$out/large/files$files.vol"
  mkvolume "$out/large/files$files.vol" "$out/large/files$files.img"
done
ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:fast_unwind_on_malloc=0 \
LSAN_OPTIONS=suppressions=fuzz/lsan.supp \
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  "$out/fuzz/ntfs_image_fuzzer" -timeout=120 -rss_limit_mb=2048 \
  -artifact_prefix="$out/artifacts/" "$out"/large/*.img
rm -f "$out"/large/*.img
# What that took comes off the fuzzing's time; the record decoder's share
# comes off the image fuzzer's.
seconds=$((seconds - (SECONDS - start)))
((seconds >= 10)) || seconds=10
recordSeconds=$((seconds / 6 + 1))
imageSeconds=$((seconds - recordSeconds))
((imageSeconds >= 10)) || imageSeconds=10

# Inputs stay at the seeds' size: an image shorter than its volume is one
# more kind of damage the mutations reach by themselves.
# Whole stacks (libntfs-3g has no frame pointers), so that a leak is
# suppressed only where the library's own mount made it.
ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:fast_unwind_on_malloc=0 \
LSAN_OPTIONS=suppressions=fuzz/lsan.supp \
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  "$out/fuzz/ntfs_image_fuzzer" -max_total_time="$imageSeconds" -timeout=30 -rss_limit_mb=2048 \
  -max_len=2097152 -dict=fuzz/ntfs.dict -artifact_prefix="$out/artifacts/" -print_final_stats=1 \
  "$out/corpus" "$out/seeds"

# The disk-structure decoders and the change-journal decoder share a sixth
# of the time again: they are small and their inputs are a few sectors.
mkdir -p "$out/corpus-disk" "$out/corpus-usn"
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  "$out/fuzz/disk_structures_fuzzer" -max_total_time="$((seconds / 12 + 1))" -timeout=10 \
  -max_len=16384 -artifact_prefix="$out/artifacts/" -print_final_stats=1 "$out/corpus-disk"
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  "$out/fuzz/usn_journal_fuzzer" -max_total_time="$((seconds / 12 + 1))" -timeout=10 \
  -max_len=16384 -artifact_prefix="$out/artifacts/" -print_final_stats=1 "$out/corpus-usn"


# The record decoder alone, seeded with the first records of each seed
# volume's $MFT as they lie on disk (fixups not yet applied).
mkdir -p "$out/corpus-record"
le() { od -An -t u"$2" -j "$1" -N "$2" "$3" | tr -d ' '; }
for image in "$out"/seeds/*.img; do
  cluster=$(($(le 11 2 "$image") * $(le 13 1 "$image")))
  mft=$(($(le 48 8 "$image") * cluster))
  for ((i = 0; i < 24; ++i)); do
    dd if="$image" of="$out/corpus-record/$(basename "$image" .img)-$i" bs=1024 \
      skip=$((mft / 1024 + i)) count=1 status=none
  done
done
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  "$out/fuzz/mft_record_fuzzer" -max_total_time="$recordSeconds" -timeout=10 \
  -max_len=4096 -dict=fuzz/ntfs.dict -artifact_prefix="$out/artifacts/" -print_final_stats=1 \
  "$out/corpus-record"
