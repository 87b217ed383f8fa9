#!/bin/bash
# Whole-process comparison of wiping one temporary file with GNU shred:
#   ovik-probe app wipe FILE   (one pass of the wipe pattern, flushed, truncated, deleted)
#   shred -n1 -u FILE          (one random pass, flushed, renamed, deleted)
# Usage: bench/wipe_bench.sh [SIZE_MIB] [PROBE] [FOLDER]
#   defaults: 1024 MiB, build/bin/ovik-probe, a new folder under $TMPDIR (one
#   file system for both tools: the folder's).
# Each tool wipes a fresh copy three times, in turn with the other; the best
# time counts. The copy is written and synced before the clock starts.
set -euo pipefail
size=${1:-1024}
probe=$(realpath "${2:-build/bin/ovik-probe}")
work=$(mktemp -d "${3:-${TMPDIR:-/tmp}}/ovik_wipe_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
head -c $((size << 20)) /dev/urandom > master
fresh() {
  cp master f
  sync f
}
timed() {
  local s e
  s=$(date +%s.%N)
  bash -c "$1"
  e=$(date +%s.%N)
  echo "$e - $s" | bc
}
best_ovik="" best_shred=""
for _ in 1 2 3; do
  fresh
  t=$(timed "'$probe' app wipe f")
  [ ! -e f ] || { echo "ovik left the file" >&2; exit 1; }
  if [ -z "$best_ovik" ] || (($(echo "$t < $best_ovik" | bc))); then best_ovik=$t; fi
  fresh
  t=$(timed "shred -n1 -u f")
  [ ! -e f ] || { echo "shred left the file" >&2; exit 1; }
  if [ -z "$best_shred" ] || (($(echo "$t < $best_shred" | bc))); then best_shred=$t; fi
done
fs=$(df -T . | awk 'NR==2 {print $2}')
echo "wipe ${size} MiB on $fs: ovik ${best_ovik}s  shred -n1 -u ${best_shred}s  ratio ovik/shred $(echo "scale=2; $best_ovik / $best_shred" | bc)"
