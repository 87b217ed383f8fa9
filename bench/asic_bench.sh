#!/bin/bash
# Whole-process cost of an ASiC-E with CAdES over many large files beside
# the two tools that each do half of its work:
#   ovik-probe asic create OUT --asice --cades CERT KEY --store FILE...
#        (every file stored and digested once, on its way into the archive)
#   sha256sum FILE...         (the digests alone)
#   zip -0 OUT FILE...        (the archive alone)
# Goal: within 1.1 times the slower of the two, not their sum.
# Usage: bench/asic_bench.sh [SIZE_MIB] [PROBE]   (default 1024 MiB in 8 files, build/bin/ovik-probe)
# Each command runs three times in turn with the others; the best time counts.
set -euo pipefail
size=${1:-1024}
probe=$(realpath "${2:-build/bin/ovik-probe}")
keys=$(realpath "$(dirname "$0")/../tests/data/containers/asic")
work=$(mktemp -d /dev/shm/ovik_asic_bench.XXXXXX 2>/dev/null || mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
files=()
for ((i = 0; i < 8; i++)); do
  head -c $(((size << 20) / 8)) /dev/urandom > "doc$i.bin"
  files+=("doc$i.bin")
done
best() {  # best wall time of a command, three runs
  local b=""
  for _ in 1 2 3; do
    local s e t
    s=$(date +%s.%N)
    bash -c "$1" > /dev/null
    e=$(date +%s.%N)
    t=$(echo "$e - $s" | bc)
    if [ -z "$b" ] || (($(echo "$t < $b" | bc))); then b=$t; fi
  done
  echo "$b"
}
t_asic=$(best "rm -f c.asice; '$probe' asic create c.asice --asice --cades '$keys/signer.pem' '$keys/signer.key' --store ${files[*]}")
t_sha=$(best "sha256sum ${files[*]}")
t_zip=$(best "rm -f z.zip; zip -q -0 z.zip ${files[*]}")
listing=$("$probe" asic list c.asice)
grep -q "status 4" <<< "$listing"
slower=$(echo "if ($t_sha > $t_zip) $t_sha else $t_zip" | bc)
printf 'input %d MiB in 8 files\n' "$size"
printf 'asic create %.2f s, sha256sum %.2f s, zip -0 %.2f s\n' "$t_asic" "$t_sha" "$t_zip"
printf 'ratio asic / slower of the two %.2f, asic / their sum %.2f\n' "$(echo "$t_asic / $slower" | bc -l)" \
  "$(echo "$t_asic / ($t_sha + $t_zip)" | bc -l)"
