#!/bin/bash
# Whole-process PAdES signing and validation of a large file, time and peak
# memory, beside pdfsig (poppler) on the same input and the same key:
#   ovik-probe pades sign IN OUT --p12 F:PW   (open, one invisible RSA-2048
#                                              SHA-256 ETSI.CAdES.detached, save)
#   pdfsig -add-signature IN OUT              (the same key through NSS; this
#                                              pdfsig refuses -etsi when adding,
#                                              so its value is adbe.pkcs7.detached)
#   ovik-probe pades verify OUT / pdfsig OUT  (both over the file Ovik signed)
# IN: bench/make_big_pdf.py with SIZE MiB of random bytes.
# Usage: bench/pades_bench.sh [SIZE_MIB] [PROBE]   (default 200, build/bin/ovik-probe)
# Each command runs three times in turn with its peer; the best time and
# the largest peak resident size count.
set -euo pipefail
size=${1:-200}
probe=$(realpath "${2:-build/bin/ovik-probe}")
. "$(dirname "$0")/pdf_bench_setup.sh"
for _ in 1 2 3; do
  rm -f "$work/ovik.pdf" "$work/peer.pdf"
  measure ovik_sign "'$probe' pades sign '$work/big.pdf' '$work/ovik.pdf' --p12 '$fixtures/signer.p12:test' --hash sha256"
  measure pdfsig_sign "pdfsig -nssdir 'sql:$work' -nick signer -add-signature -digest SHA256 '$work/big.pdf' '$work/peer.pdf'"
  measure ovik_verify "'$probe' pades verify '$work/ovik.pdf'"
  measure pdfsig_verify "pdfsig -nssdir 'sql:$work' '$work/ovik.pdf'"
done
grep -q "status: 0 (valid)" "$work/ovik_verify.log" || { echo "Ovik: not valid" >&2; cat "$work/ovik_verify.log" >&2; exit 1; }
grep -q "Signature is Valid" "$work/pdfsig_verify.log" || { echo "pdfsig: not valid" >&2; exit 1; }
pdfsig "$work/peer.pdf" 2>/dev/null | grep -q "Signature is Valid" || { echo "pdfsig signing failed" >&2; exit 1; }
echo "file                   $(stat -c %s "$work/big.pdf") bytes"
for op in sign verify; do
  echo "Ovik_pades_$op       ${best_t[ovik_$op]}s  ${best_m[ovik_$op]} KiB peak"
  echo "pdfsig $op           ${best_t[pdfsig_$op]}s  ${best_m[pdfsig_$op]} KiB peak"
  echo "$op time ratio pdfsig/Ovik    $(echo "scale=2; ${best_t[pdfsig_$op]} / ${best_t[ovik_$op]}" | bc)"
  echo "$op memory ratio Ovik/pdfsig  $(echo "scale=2; ${best_m[ovik_$op]} / ${best_m[pdfsig_$op]}" | bc)"
done
