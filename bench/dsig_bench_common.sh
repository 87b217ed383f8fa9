# Shared by the whole-process XML signature benchmarks (sourced after
# "set -euo pipefail" with the script's arguments): PROBE_BINARY, MB and
# RUNS, a work folder, an RSA-2048 key with its certificate, the
# generated documents, timing and the result table.
here=$(cd "$(dirname "$0")/.." && pwd)
probe=$(realpath "${1:-$here/build/bin/ovik-probe}")
mb=${2:-8}
runs=${3:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$work/key.pem" 2>/dev/null
openssl req -new -x509 -key "$work/key.pem" -subj "/CN=Ovik bench/O=ovik.dev" -days 30 -out "$work/cert.pem"

# $work/doc.plain: MB megabytes of records; $work/doc.tmpl: the same with an
# empty enveloped signature (RSA-SHA256, exclusive C14N, X509Data) for xmlsec1.
/usr/bin/python3 - "$work/doc.plain" "$work/doc.tmpl" "$mb" <<'PY'
import sys
body = ['<?xml version="1.0" encoding="UTF-8"?>\n<db xmlns="urn:bench" xmlns:p="urn:p">\n']
size, limit, i = len(body[0]), float(sys.argv[3]) * (1 << 20), 0
while size < limit:
    line = '  <item n="%d" p:k="k%d"><name>Item %d</name><v>text &amp; more %d</v></item>\n' % (i, i % 13, i, i * 7)
    body.append(line)
    size += len(line)
    i += 1
ds = "http://www.w3.org/2000/09/xmldsig#"
exc = "http://www.w3.org/2001/10/xml-exc-c14n#"
sig = ('<ds:Signature xmlns:ds="%s"><ds:SignedInfo><ds:CanonicalizationMethod Algorithm="%s"/>'
       '<ds:SignatureMethod Algorithm="http://www.w3.org/2001/04/xmldsig-more#rsa-sha256"/>'
       '<ds:Reference URI=""><ds:Transforms><ds:Transform Algorithm="%senveloped-signature"/>'
       '<ds:Transform Algorithm="%s"/></ds:Transforms>'
       '<ds:DigestMethod Algorithm="http://www.w3.org/2001/04/xmlenc#sha256"/><ds:DigestValue/></ds:Reference>'
       '</ds:SignedInfo><ds:SignatureValue/><ds:KeyInfo><ds:X509Data><ds:X509Certificate/></ds:X509Data>'
       '</ds:KeyInfo></ds:Signature>\n' % (ds, exc, ds, exc))
open(sys.argv[1], "w", encoding="utf-8").write("".join(body) + "</db>\n")
open(sys.argv[2], "w", encoding="utf-8").write("".join(body) + sig + "</db>\n")
PY

# command... -> "wall cpu"; its stdout in $work/out.txt, stderr in $work/err.txt.
seconds() {
  /usr/bin/time -f "%e %U %S" -o "$work/time.txt" "$@" > "$work/out.txt" 2> "$work/err.txt" || true
  awk '{print $1, $2 + $3}' "$work/time.txt"
}
median() { printf '%s\n' "$@" | sort -g | sed -n "$(( ($# + 1) / 2 ))p"; }
ow=() oc=() xw=() xc=()

# The medians of ow, oc (ovik wall, CPU) and xw, xc (xmlsec1) for FILE.
report() {
  local o ocpu x xcpu size
  o=$(median "${ow[@]}") ocpu=$(median "${oc[@]}") x=$(median "${xw[@]}") xcpu=$(median "${xc[@]}")
  size=$(stat -c %s "$1")
  printf "%-22s %8s %8s %7s %9s %9s %7s\n" "document" "ovik s" "xmlsec s" "ratio" "ovik cpu" "xmlsec cpu" "ratio"
  printf "%-22s %8s %8s %7s %9s %9s %7s\n" "enveloped ($(awk -v s="$size" 'BEGIN { printf "%.1f MB", s / 1048576 }'))" \
    "$o" "$x" "$(awk -v a="$o" -v b="$x" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')" "$ocpu" "$xcpu" \
    "$(awk -v a="$ocpu" -v b="$xcpu" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')"
}
