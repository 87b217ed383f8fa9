#!/bin/bash
# Whole-process cost of an ASiC-E with CAdES over 8 large files beside the
# tools that each do part of its work, like with like:
#   stored:   ovik-probe asic create OUT --asice --cades CERT KEY --store FILE...
#             against the slower of sha256sum FILE... and zip -0 OUT FILE...
#   deflated: ovik-probe asic create OUT --asice --cades CERT KEY FILE...   (deflate level 6)
#             against the slower of sha256sum FILE... and zip -6 OUT FILE...
# (every file is digested once on its way into the archive, so the goal is
# the slower of the two tools, not their sum). Half of the files are text
# (numbers, one a line), half random bytes.
# Usage: bench/asic_bench.sh [SIZE_MIB] [PROBE]   (default 1024 MiB, build/bin/ovik-probe)
# Each command runs alternately with the others on one core (BENCH_CPU,
# default 5), three rounds; medians of CPU time (user + system) and of peak
# resident memory are compared.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
size=${1:-1024}
probe=$(realpath "${2:-$here/build/bin/ovik-probe}")
keys=$here/tests/data/containers/asic
work=$(mktemp -d /dev/shm/ovik_asic_bench.XXXXXX 2>/dev/null || mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
source "$here/bench/bench_run.sh"
files=()
each=$(((size << 20) / 8))
for ((i = 0; i < 8; i++)); do
  if ((i % 2 == 0)); then
    (seq $((i * 90000000)) $((i * 90000000 + 200000000)) || true) | head -c $each > "doc$i.txt"
    files+=("doc$i.txt")
  else
    head -c $each /dev/urandom > "doc$i.bin"
    files+=("doc$i.bin")
  fi
done
declare -A wall rss
for round in 1 2 3; do
  rm -f s.asice; keep Ovik_stored "$(cpu_run /dev/null "$probe" asic create s.asice --asice --cades "$keys/signer.pem" "$keys/signer.key" --store "${files[@]}")"
  keep sha256sum "$(cpu_run /dev/null sha256sum "${files[@]}")"
  rm -f z0.zip; keep zip0 "$(cpu_run /dev/null zip -q -0 z0.zip "${files[@]}")"
  rm -f d.asice; keep Ovik_deflated "$(cpu_run /dev/null "$probe" asic create d.asice --asice --cades "$keys/signer.pem" "$keys/signer.key" "${files[@]}")"
  rm -f z6.zip; keep zip6 "$(cpu_run /dev/null zip -q -6 z6.zip "${files[@]}")"
  echo "round $round done" >&2
done
for c in s d; do grep -q "status 4" <<< "$("$probe" asic list $c.asice)" || { echo "$c.asice does not verify"; exit 1; }; done
unzip -tq s.asice > /dev/null && unzip -tq d.asice > /dev/null
# The slower peer on each measure.
slower() {
  local a b
  a=$(printf '%s' "${wall[$1]}" | median); b=$(printf '%s' "${wall[$2]}" | median)
  if awk -v a="$a" -v b="$b" 'BEGIN {exit !(a >= b)}'; then echo "$1"; else echo "$2"; fi
}
slowmem() {
  local a b
  a=$(printf '%s' "${rss[$1]}" | median); b=$(printf '%s' "${rss[$2]}" | median)
  if ((a >= b)); then echo "$1"; else echo "$2"; fi
}
printf 'input %d MiB in 8 files; archives: stored %d bytes (zip -0 %d), deflated %d bytes (zip -6 %d)\n' "$size" \
  "$(stat -c %s s.asice)" "$(stat -c %s z0.zip)" "$(stat -c %s d.asice)" "$(stat -c %s z6.zip)"
echo "median of 3 rounds on CPU ${BENCH_CPU:-5}:"
for row in "stored zip0 Ovik_stored" "deflated zip6 Ovik_deflated"; do
  read -r name zipside ovikside <<< "$row"
  cpu=$(slower sha256sum "$zipside"); mem=$(slowmem sha256sum "$zipside")
  echo "Ovik_ASiCCreate $name: CPU against $cpu: $(ratios "$ovikside" "$cpu" | sed 's/, memory.*//')"
  echo "Ovik_ASiCCreate $name: memory against $mem: $(ratios "$ovikside" "$mem" | sed 's/.*memory/memory/')"
done
