#!/bin/bash
# Whole-process signing of a generated document of MB megabytes, enveloped,
# exclusive C14N, RSA-2048 with X509Data: "ovik-probe dsig sign" beside
# "xmlsec1 --sign" over a template of the same signature. Both outputs must
# pass xmlsec1 --verify. Each time is the median of RUNS, wall and CPU
# (user + system).
# Usage: bench/dsig_sign_bench.sh [PROBE_BINARY] [MB] [RUNS]
set -euo pipefail
source "$(dirname "$0")/dsig_bench_common.sh"
verified() {
  cp "$work/out.txt" "$work/signed.xml"
  xmlsec1 --verify --pubkey-cert-pem "$work/cert.pem" "$work/signed.xml" > "$work/verify.txt" 2>&1 || true
  grep -q '^OK' "$work/verify.txt" || { echo "$1: output does not verify"; cat "$work/err.txt" "$work/verify.txt"; exit 1; }
}
for ((r = 0; r < runs; r++)); do
  read -r w c < <(seconds "$probe" dsig sign "$work/doc.plain" "$work/cert.pem" "$work/key.pem" --c14n exc \
                  --method rsa-sha256)
  verified ovik-probe
  ow+=("$w") oc+=("$c")
  read -r w c < <(seconds xmlsec1 --sign --privkey-pem "$work/key.pem,$work/cert.pem" "$work/doc.tmpl")
  verified xmlsec1
  xw+=("$w") xc+=("$c")
done
report "$work/doc.plain"
