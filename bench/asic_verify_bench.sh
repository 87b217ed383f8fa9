#!/bin/bash
# Whole-process cost of verifying an ASiC-E with CAdES over many large files
# beside the tools that read and digest the same data once:
#   ovik-probe asic verify c.asice --offline --no-revocation --trust CA
#   unzip -p c.asice | sha256sum
# Every data file is extracted once for its manifest digest. Goal: within 1.1 times.
# Usage: bench/asic_verify_bench.sh [SIZE_MIB] [PROBE]   (default 1024 MiB in 8 files, build/bin/ovik-probe)
# Each command runs three times in turn with the other; the best time counts.
set -euo pipefail
size=${1:-1024}
probe=$(realpath "${2:-build/bin/ovik-probe}")
keys=$(realpath "$(dirname "$0")/../tests/data/containers/asic")
work=$(mktemp -d /dev/shm/ovik_asic_verify_bench.XXXXXX 2>/dev/null || mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
files=()
for ((i = 0; i < 8; i++)); do
  head -c $(((size << 20) / 8)) /dev/urandom > "doc$i.bin"
  files+=("doc$i.bin")
done
"$probe" asic create c.asice --asice --cades "$keys/signer.pem" "$keys/signer.key" "${files[@]}" > /dev/null
rm -f "${files[@]}"
"$probe" asic verify c.asice --offline --no-revocation --trust "$keys/ca.pem" | grep -q "AllSignaturesValid true"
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
t_verify=$(best "'$probe' asic verify c.asice --offline --no-revocation --trust '$keys/ca.pem'")
t_peer=$(best "unzip -p c.asice | sha256sum")
printf 'input %d MiB in 8 files\n' "$size"
printf 'asic verify %.2f s, unzip -p | sha256sum %.2f s, ratio %.2f\n' "$t_verify" "$t_peer" \
  "$(echo "$t_verify / $t_peer" | bc -l)"
