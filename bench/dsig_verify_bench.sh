#!/bin/bash
# Whole-process verification of an enveloped XML signature (RSA-2048,
# exclusive C14N, X509Data) made by xmlsec1 over a generated document of
# MB megabytes: "ovik-probe dsig verify FILE" beside "xmlsec1 --verify".
# Each time is the median of RUNS, wall and CPU (user + system).
# Usage: bench/dsig_verify_bench.sh [PROBE_BINARY] [MB] [RUNS]
set -euo pipefail
source "$(dirname "$0")/dsig_bench_common.sh"
xmlsec1 --sign --privkey-pem "$work/key.pem,$work/cert.pem" --output "$work/doc.xml" "$work/doc.tmpl"
for ((r = 0; r < runs; r++)); do
  read -r w c < <(seconds "$probe" dsig verify "$work/doc.xml")
  grep -q '^signature valid' "$work/out.txt" && grep -q ' ok$' "$work/out.txt" ||
    { echo "ovik-probe: not valid:"; cat "$work/out.txt" "$work/err.txt"; exit 1; }
  ow+=("$w") oc+=("$c")
  read -r w c < <(seconds xmlsec1 --verify --pubkey-cert-pem "$work/cert.pem" "$work/doc.xml")
  grep -q '^OK' "$work/err.txt" "$work/out.txt" || { echo "xmlsec1: not OK"; cat "$work/err.txt"; exit 1; }
  xw+=("$w") xc+=("$c")
done
report "$work/doc.xml"
