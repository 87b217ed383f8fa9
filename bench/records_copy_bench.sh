#!/bin/bash
# The CA bundle into a memory storage, to a record list and back with
# duplicates excluded (bench/records_copy_bench.cpp), beside
# "openssl storeutl -noout -certs" reading the same file.
# Usage: bench/records_copy_bench.sh [BENCH_BINARY] [BUNDLE]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bench=$(realpath "${1:-$here/build-bench/bin/records_copy_bench}")
bundle=${2:-/etc/ssl/certs/ca-certificates.crt}
runs=20
ovik=$(OVIK_BUNDLE=$bundle "$bench" --benchmark_format=csv 2>/dev/null |
  awk -F, '/BM_BundleRoundTrip/ {print $3 / 1000}')
start=$(date +%s.%N)
for _ in $(seq $runs); do openssl storeutl -noout -certs "$bundle" >/dev/null; done
peer=$(echo "($(date +%s.%N) - $start) / $runs" | bc -l)
echo "ovik: ${ovik} s  openssl storeutl: ${peer} s ($(grep -c 'BEGIN CERT' "$bundle") certificates)"
echo "ratio openssl/ovik: $(echo "$peer / $ovik" | bc -l | cut -c1-8)"
