#!/bin/bash
# Whole-process signing of a large file, time and peak memory:
#   ovik-probe pdf sign IN OUT --p12 F:PW   (open, add one invisible RSA-2048
#                                            adbe.pkcs7.detached signature, save)
#   pdfsig -add-signature IN OUT            (poppler, the same key through NSS)
# IN: bench/make_big_pdf.py with SIZE MiB of random bytes.
# Usage: bench/pdf_sign_bench.sh [SIZE_MIB] [PROBE]   (default 200, build/bin/ovik-probe)
# Each command runs three times in turn with the other; the best time and the
# largest peak resident size count.
set -euo pipefail
size=${1:-200}
probe=$(realpath "${2:-build/bin/ovik-probe}")
. "$(dirname "$0")/pdf_bench_setup.sh"

declare -A best_t best_m
run() {
  local name=$1 cmd=$2
  rm -f "$work/out.pdf"
  /usr/bin/time -f "%e %M" -o "$work/time.txt" taskset -c 2-7 bash -c "$cmd" > /dev/null 2>&1
  read -r t m < "$work/time.txt"
  if [ -z "${best_t[$name]:-}" ] || (($(echo "$t < ${best_t[$name]}" | bc))); then best_t[$name]=$t; fi
  if [ -z "${best_m[$name]:-}" ] || ((m > ${best_m[$name]})); then best_m[$name]=$m; fi
  pdfsig "$work/out.pdf" 2>/dev/null | grep -q "Signature is Valid" || { echo "$name: no valid signature" >&2; exit 1; }
}
for _ in 1 2 3; do
  run ovik "'$probe' pdf sign '$work/big.pdf' '$work/out.pdf' --p12 '$fixtures/signer.p12:test' --hash sha256"
  run pdfsig "pdfsig -nssdir 'sql:$work' -nick signer -add-signature -digest SHA256 '$work/big.pdf' '$work/out.pdf'"
done
echo "file                 $(stat -c %s "$work/big.pdf") bytes"
echo "Ovik_pdf_sign        ${best_t[ovik]}s  ${best_m[ovik]} KiB peak"
echo "pdfsig               ${best_t[pdfsig]}s  ${best_m[pdfsig]} KiB peak"
echo "time ratio pdfsig/Ovik    $(echo "scale=2; ${best_t[pdfsig]} / ${best_t[ovik]}" | bc)"
echo "memory ratio Ovik/pdfsig  $(echo "scale=2; ${best_m[ovik]} / ${best_m[pdfsig]}" | bc)"
