#!/bin/bash
# Whole-process comparison of the ZIP reader and writer with Info-ZIP:
#   write: ovik-probe zip create OUT [FILE...] (deflate level 6)  vs  zip -6 -r
#   read:  ovik-probe zip extract ZIP DIR                         vs  unzip -o -qq ZIP -d DIR
#          (and unzip -p ZIP > /dev/null, which writes nothing)
# Usage: bench/zip_bench.sh [SIZE_MIB] [PROBE]   (default 1024 MiB, build/bin/ovik-probe)
# Input: half text (numbers, one a line), half random bytes, in 64 MiB files.
# Each command runs three times in turn with the other; the best time counts.
set -euo pipefail
size=${1:-1024}
probe=$(realpath "${2:-build/bin/ovik-probe}")
work=$(mktemp -d /dev/shm/ovik_zip_bench.XXXXXX 2>/dev/null || mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir data
n=$((size / 64))
for ((i = 0; i < n; i++)); do
  if ((i % 2 == 0)); then
    (seq $((i * 9000000)) $((i * 9000000 + 20000000)) || true) | head -c $((64 << 20)) > data/text$i.txt
  else
    head -c $((64 << 20)) /dev/urandom > data/rand$i.bin
  fi
done
best() {  # best wall time of a command, three runs
  local b=""
  for _ in 1 2 3; do
    local s e
    s=$(date +%s.%N)
    bash -c "$1" > /dev/null
    e=$(date +%s.%N)
    local t
    t=$(echo "$e - $s" | bc)
    if [ -z "$b" ] || (($(echo "$t < $b" | bc))); then b=$t; fi
  done
  echo "$b"
}
w_ovik=$(best "rm -f o.zip; '$probe' zip create o.zip data")
w_zip=$(best "rm -f z.zip; zip -q -6 -r z.zip data")
r_ovik=$(best "rm -rf out1; '$probe' zip extract z.zip out1")
r_unzip=$(best "rm -rf out2; unzip -o -qq z.zip -d out2")
r_pipe=$(best "unzip -p z.zip > /dev/null")
cmp <(cd out1 && find . -type f -exec md5sum {} + | sort) <(cd out2 && find . -type f -exec md5sum {} + | sort)
unzip -tq o.zip > /dev/null
printf 'input %d MiB; archives: ovik %d bytes, zip %d bytes\n' "$size" "$(stat -c %s o.zip)" "$(stat -c %s z.zip)"
printf 'write deflate 6: ovik %.2f s, zip %.2f s, ratio ovik/zip %.2f\n' "$w_ovik" "$w_zip" "$(echo "$w_ovik / $w_zip" | bc -l)"
printf 'read to files:   ovik %.2f s, unzip %.2f s, ratio ovik/unzip %.2f\n' "$r_ovik" "$r_unzip" "$(echo "$r_ovik / $r_unzip" | bc -l)"
printf 'read unzip -p > /dev/null: %.2f s (ovik extract / unzip -p %.2f)\n' "$r_pipe" "$(echo "$r_ovik / $r_pipe" | bc -l)"
