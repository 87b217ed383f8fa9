#!/bin/bash
# Whole-process verification of an enveloped XML signature (RSA-2048,
# exclusive C14N, X509Data) made by xmlsec1 over a generated document of
# MB megabytes: "ovik-probe dsig verify FILE" beside "xmlsec1 --verify".
# Each time is the median of RUNS, wall and CPU (user + system).
# Usage: bench/dsig_verify_bench.sh [PROBE_BINARY] [MB] [RUNS]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
probe=$(realpath "${1:-$here/build/bin/ovik-probe}")
mb=${2:-8}
runs=${3:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$work/key.pem" 2>/dev/null
openssl req -new -x509 -key "$work/key.pem" -subj "/CN=Ovik bench/O=ovik.dev" -days 30 -out "$work/cert.pem"
/usr/bin/python3 - "$work/doc.tmpl" "$mb" <<'PY'
import sys
out, limit = open(sys.argv[1], "w", encoding="utf-8"), float(sys.argv[2]) * (1 << 20)
out.write('<?xml version="1.0" encoding="UTF-8"?>\n<db xmlns="urn:bench" xmlns:p="urn:p">\n')
i = 0
while out.tell() < limit:
    out.write('  <item n="%d" p:k="k%d"><name>Item %d</name><v>text &amp; more %d</v></item>\n' % (i, i % 13, i, i * 7))
    i += 1
ds = "http://www.w3.org/2000/09/xmldsig#"
exc = "http://www.w3.org/2001/10/xml-exc-c14n#"
out.write('<ds:Signature xmlns:ds="%s"><ds:SignedInfo><ds:CanonicalizationMethod Algorithm="%s"/>'
          '<ds:SignatureMethod Algorithm="http://www.w3.org/2001/04/xmldsig-more#rsa-sha256"/>'
          '<ds:Reference URI=""><ds:Transforms><ds:Transform Algorithm="%senveloped-signature"/>'
          '<ds:Transform Algorithm="%s"/></ds:Transforms>'
          '<ds:DigestMethod Algorithm="http://www.w3.org/2001/04/xmlenc#sha256"/><ds:DigestValue/></ds:Reference>'
          '</ds:SignedInfo><ds:SignatureValue/><ds:KeyInfo><ds:X509Data><ds:X509Certificate/></ds:X509Data>'
          '</ds:KeyInfo></ds:Signature>\n</db>\n' % (ds, exc, ds, exc))
PY
xmlsec1 --sign --privkey-pem "$work/key.pem,$work/cert.pem" --output "$work/doc.xml" "$work/doc.tmpl"

seconds() {  # command... -> "wall cpu"
  /usr/bin/time -f "%e %U %S" -o "$work/time.txt" "$@" > "$work/out.txt" 2>&1 || true
  awk '{print $1, $2 + $3}' "$work/time.txt"
}
median() { printf '%s\n' "$@" | sort -g | sed -n "$(( ($# + 1) / 2 ))p"; }
ow=() oc=() xw=() xc=()
for ((r = 0; r < runs; r++)); do
  read -r w c < <(seconds "$probe" dsig verify "$work/doc.xml")
  grep -q '^signature valid' "$work/out.txt" && grep -q ' ok$' "$work/out.txt" ||
    { echo "ovik-probe: not valid:"; cat "$work/out.txt"; exit 1; }
  ow+=("$w") oc+=("$c")
  read -r w c < <(seconds xmlsec1 --verify --pubkey-cert-pem "$work/cert.pem" "$work/doc.xml")
  grep -q '^OK' "$work/out.txt" || { echo "xmlsec1: not OK"; cat "$work/out.txt"; exit 1; }
  xw+=("$w") xc+=("$c")
done
o=$(median "${ow[@]}") oc=$(median "${oc[@]}") x=$(median "${xw[@]}") xcpu=$(median "${xc[@]}")
size=$(stat -c %s "$work/doc.xml")
printf "%-22s %8s %8s %7s %9s %9s %7s\n" "document" "ovik s" "xmlsec s" "ratio" "ovik cpu" "xmlsec cpu" "ratio"
printf "%-22s %8s %8s %7s %9s %9s %7s\n" "enveloped ($(awk -v s="$size" 'BEGIN { printf "%.1f MB", s / 1048576 }'))" \
  "$o" "$x" "$(awk -v a="$o" -v b="$x" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')" "$oc" "$xcpu" \
  "$(awk -v a="$oc" -v b="$xcpu" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')"
