#!/bin/bash
# Whole-process validation of a signature over a large file:
#   ovik-probe pdf signatures FILE   (open, read the signature, digest the ranges, verify the CMS)
#   pdfsig -nocert FILE              (poppler: the same without the certificate chain)
#   openssl dgst -sha256 FILE        (the digest alone, the floor)
# FILE: a one-page PDF carrying a stream of SIZE MiB of random bytes, signed
# by pdfsig -add-signature with the fixture key of tests/data/pdf/signatures.
# Usage: bench/pdf_signature_bench.sh [SIZE_MIB] [PROBE]   (default 500, build/bin/ovik-probe)
# Each command runs three times in turn with the others; the best time counts.
set -euo pipefail
size=${1:-500}
probe=$(realpath "${2:-build/bin/ovik-probe}")
. "$(dirname "$0")/pdf_bench_setup.sh"
pdfsig -nssdir "sql:$work" -nick signer -add-signature -new-signature-field-name Big "$work/big.pdf" \
  "$work/signed.pdf" 2>/dev/null
rm "$work/big.pdf"

best() {
  local b=""
  for _ in 1 2 3; do
    local s e t
    s=$(date +%s.%N)
    bash -c "$1" > "$work/out.txt" 2>&1
    e=$(date +%s.%N)
    t=$(echo "$e - $s" | bc)
    if [ -z "$b" ] || (($(echo "$t < $b" | bc))); then b=$t; fi
  done
  echo "$b"
}
o=$(best "taskset -c 2-7 '$probe' pdf signatures '$work/signed.pdf'")
grep -q "validate: valid" "$work/out.txt" || { echo "Ovik did not validate the signature" >&2; exit 1; }
p=$(best "taskset -c 2-7 pdfsig -nocert '$work/signed.pdf'")
grep -q "Signature is Valid" "$work/out.txt" || { echo "pdfsig did not validate the signature" >&2; exit 1; }
d=$(best "taskset -c 2-7 openssl dgst -sha256 '$work/signed.pdf'")
echo "file                  $(stat -c %s "$work/signed.pdf") bytes"
echo "Ovik_pdf_validate     ${o}s"
echo "pdfsig                ${p}s"
echo "openssl dgst -sha256  ${d}s"
echo "ratio pdfsig/Ovik     $(echo "scale=2; $p / $o" | bc)"
echo "ratio Ovik/digest     $(echo "scale=2; $o / $d" | bc)"
