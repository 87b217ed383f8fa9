#!/bin/bash
# The chain validator beside openssl verify on the same 1,000 leaves of one
# root-intermediate-leaf chain, without and with a 200,000-entry CRL of the
# intermediate, and the cached repeat of one leaf.
# Usage: bench/validation_bench.sh [BENCH_BINARY]
#   BENCH_BINARY defaults to build-bench/bin/validation_bench (make bench).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bench=$(realpath "${1:-$here/build-bench/bin/validation_bench}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 "$here/bench/make_validation_bench.py" "$work"
csv=$(OVIK_VALIDATION_BENCH_DIR=$work "$bench" --benchmark_format=csv 2>/dev/null)
ovik=$(echo "$csv" | awk -F, '/^"BM_Validate1000\// {print $3 / 1000}')
ovikcrl=$(echo "$csv" | awk -F, '/^"BM_Validate1000WithCRL\// {print $3 / 1000}')
cached=$(echo "$csv" | awk -F, '/^"BM_CachedRepeat"/ {print $3}')
cd "$work"
t0=$(date +%s.%N)
openssl verify -CAfile root.pem -untrusted int.pem leaf*.pem >/dev/null
t1=$(date +%s.%N)
openssl verify -crl_check -CRLfile int.crl -CAfile root.pem -untrusted int.pem leaf*.pem >/dev/null
t2=$(date +%s.%N)
ssl=$(echo "$t1 - $t0" | bc -l)
sslcrl=$(echo "$t2 - $t1" | bc -l)
echo "1,000 leaves: ovik ${ovik} s  openssl verify ${ssl} s  ratio openssl/ovik $(echo "$ssl / $ovik" | bc -l | cut -c1-6)"
echo "with the 200,000-entry CRL: ovik ${ovikcrl} s (CRL loaded beforehand)  openssl verify ${sslcrl} s (CRL load included)  ratio $(echo "$sslcrl / $ovikcrl" | bc -l | cut -c1-6)"
echo "cached repeat: ${cached} us"
