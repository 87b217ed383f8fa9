#!/bin/bash
# Whole-process verification of a large file carrying three signatures,
# offline with the CA's CRL known, time and peak memory:
#   ovik-probe pdf verify FILE --trust ca.pem --crl ca.crl.der --offline
#       (the PDF verifier: each signature's value over its ranges, its
#        chain to the trusted CA with the CRL, the three checked last to first)
#   pdfsig -no-ocsp FILE     (poppler: each signature and its certificate,
#                             the CA trusted through NSS, no OCSP)
# FILE: bench/make_big_pdf.py with SIZE MiB of random bytes, signed three
# times by ovik-probe pades sign with the PKI of tests/data/pdf/pades/make_pki.sh.
# Usage: bench/pdf_verifier_bench.sh [SIZE_MIB] [PROBE]   (default 200, build/bin/ovik-probe)
# Each command runs three times in turn with its peer; the best time and the
# largest peak resident size count.
set -euo pipefail
size=${1:-200}
probe=$(realpath "${2:-build/bin/ovik-probe}")
. "$(dirname "$0")/pdf_bench_setup.sh"
sh "$(dirname "$0")/../tests/data/pdf/pades/make_pki.sh" "$work/pki" > /dev/null
certutil -A -d "sql:$work" -n ca -t CT,C,C -i "$work/pki/ca.pem"
in="$work/big.pdf"
for n in 1 2 3; do
  "$probe" pades sign "$in" "$work/s$n.pdf" --p12 "$work/pki/signer.p12:pw" > /dev/null
  in="$work/s$n.pdf"
done
rm -f "$work/big.pdf" "$work/s1.pdf" "$work/s2.pdf"
file="$work/s3.pdf"
for _ in 1 2 3; do
  measure ovik "cd '$work/pki' && '$probe' pdf verify '$file' --trust ca.pem --crl ca.crl.der --offline"
  measure pdfsig "pdfsig -no-ocsp -nssdir 'sql:$work' '$file'"
done
[ "$(grep -c "ChainValidationResult: cvtValid" "$work/ovik.log")" = 3 ] || { echo "Ovik: not valid" >&2; cat "$work/ovik.log" >&2; exit 1; }
grep -q "AllSignaturesValid: True" "$work/ovik.log" || { echo "Ovik: not all valid" >&2; exit 1; }
[ "$(grep -c "Signature is Valid" "$work/pdfsig.log")" = 3 ] || { echo "pdfsig: not valid" >&2; cat "$work/pdfsig.log" >&2; exit 1; }
echo "file                        $(stat -c %s "$file") bytes, 3 signatures"
echo "Ovik_pdf_verify             ${best_t[ovik]}s  ${best_m[ovik]} KiB peak"
echo "pdfsig -no-ocsp             ${best_t[pdfsig]}s  ${best_m[pdfsig]} KiB peak"
echo "time ratio pdfsig/Ovik      $(echo "scale=2; ${best_t[pdfsig]} / ${best_t[ovik]}" | bc)"
echo "memory ratio Ovik/pdfsig    $(echo "scale=2; ${best_m[ovik]} / ${best_m[pdfsig]}" | bc)"
