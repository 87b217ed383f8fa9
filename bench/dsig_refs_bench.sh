#!/bin/bash
# Reference digests of xmlsec1-signed documents, whole process: "ovik-probe
# dsig refs FILE" beside "xmlsec1 --verify" (which also checks the
# signature value, one RSA operation). Documents are generated, then signed
# by xmlsec1:
#   enveloped + exclusive C14N over MB_BIG MB,
#   Filter 2.0 (intersect, subtract, here()) over MB_BIG MB,
#   an XPath transform over MB_XPATH MB (xmlsec1 evaluates it per node),
#   an XPath transform whose expression looks only at the document
#   ("count(//b:item) > 0") over MB_COUNT MB (about 4,000 elements), which
#   a per-node evaluation makes quadratic,
# and the XPath transform over ten times that size is timed on our side
# only (its DigestValue is taken from a first run), for the growth ratio.
# Each time is the median of RUNS, wall and CPU (user + system).
# Usage: bench/dsig_refs_bench.sh [PROBE_BINARY] [MB_BIG] [MB_XPATH] [RUNS] [MB_COUNT]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
probe=$(realpath "${1:-$here/build/bin/ovik-probe}")
mb_big=${2:-8}
mb_xpath=${3:-0.5}
runs=${4:-3}
mb_count=${5:-0.12}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$work/key.pem" 2>/dev/null
openssl pkey -in "$work/key.pem" -pubout -out "$work/pub.pem"

# gen OUT MEGABYTES TRANSFORMS: a document of items with a ds:Signature
# template holding one URI="" reference with the transforms.
gen() {
  /usr/bin/python3 - "$1" "$2" "$3" <<'PY'
import sys
out, limit, transforms = open(sys.argv[1], "w", encoding="utf-8"), float(sys.argv[2]) * (1 << 20), sys.argv[3]
out.write('<?xml version="1.0" encoding="UTF-8"?>\n<db xmlns="urn:bench" xmlns:p="urn:p">\n')
i = 0
while out.tell() < limit:
    out.write('  <item n="%d" p:k="k%d"><name>Item %d</name><v>text &amp; more %d</v>%s</item>\n'
              % (i, i % 13, i, i * 7, "<secret>s</secret>" if i % 5 == 0 else ""))
    i += 1
ds = "http://www.w3.org/2000/09/xmldsig#"
out.write('<ds:Signature xmlns:ds="%s"><ds:SignedInfo>'
          '<ds:CanonicalizationMethod Algorithm="http://www.w3.org/2001/10/xml-exc-c14n#"/>'
          '<ds:SignatureMethod Algorithm="http://www.w3.org/2001/04/xmldsig-more#rsa-sha256"/>'
          '<ds:Reference URI=""><ds:Transforms>%s</ds:Transforms>'
          '<ds:DigestMethod Algorithm="http://www.w3.org/2001/04/xmlenc#sha256"/><ds:DigestValue/></ds:Reference>'
          '</ds:SignedInfo><ds:SignatureValue/></ds:Signature>\n</db>\n' % (ds, transforms))
PY
}
DS=http://www.w3.org/2000/09/xmldsig#
F2=http://www.w3.org/2002/06/xmldsig-filter2
ENV="<ds:Transform Algorithm=\"${DS}enveloped-signature\"/>"
EXC='<ds:Transform Algorithm="http://www.w3.org/2001/10/xml-exc-c14n#"/>'
FILTER="<ds:Transform Algorithm=\"$F2\"><f:XPath xmlns:f=\"$F2\" xmlns:b=\"urn:bench\" Filter=\"intersect\">//b:item</f:XPath><f:XPath xmlns:f=\"$F2\" xmlns:b=\"urn:bench\" Filter=\"subtract\">//b:secret</f:XPath><f:XPath xmlns:f=\"$F2\" xmlns:dsig=\"$DS\" Filter=\"subtract\">here()/ancestor::dsig:Signature[1]</f:XPath></ds:Transform>"
COUNT="<ds:Transform Algorithm=\"http://www.w3.org/TR/1999/REC-xpath-19991116\"><ds:XPath xmlns:b=\"urn:bench\">count(//b:item) &gt; 0</ds:XPath></ds:Transform>$ENV"
XPATH="<ds:Transform Algorithm=\"http://www.w3.org/TR/1999/REC-xpath-19991116\"><ds:XPath xmlns:dsig=\"$DS\">not(ancestor-or-self::dsig:Signature)</ds:XPath></ds:Transform>"
mb_xpath_large=$(awk -v m="$mb_xpath" 'BEGIN { print m * 10 }')

gen "$work/env.tmpl" "$mb_big" "$ENV$EXC"
gen "$work/filter2.tmpl" "$mb_big" "$FILTER$EXC"
gen "$work/xpath.tmpl" "$mb_xpath" "$XPATH"
gen "$work/xpath_count.tmpl" "$mb_count" "$COUNT"
gen "$work/xpath_large.xml" "$mb_xpath_large" "$XPATH"
for n in env filter2 xpath xpath_count; do
  xmlsec1 --sign --privkey-pem "$work/key.pem" --output "$work/$n.xml" "$work/$n.tmpl"
done
# The large XPath document gets the digest our first run computes.
digest=$("$probe" dsig refs "$work/xpath_large.xml" | sed -n 's/.* computed=\([^ ]*\) .*/\1/p' || true)
sed -i "s|<ds:DigestValue/>|<ds:DigestValue>$digest</ds:DigestValue>|" "$work/xpath_large.xml"

seconds() {  # command... -> "wall cpu"
  /usr/bin/time -f "%e %U %S" -o "$work/time.txt" "$@" > "$work/out.txt" 2>&1 || true
  awk '{print $1, $2 + $3}' "$work/time.txt"
}
median() { printf '%s\n' "$@" | sort -g | sed -n "$(( ($# + 1) / 2 ))p"; }
printf "%-26s %8s %8s %7s %9s %9s %7s\n" "document" "ovik s" "xmlsec s" "ratio" "ovik cpu" "xmlsec cpu" "ratio"
declare -A ovik_cpu
for n in env filter2 xpath xpath_count xpath_large; do
  ow=() oc=() xw=() xc=()
  for ((r = 0; r < runs; r++)); do
    read -r w c < <(seconds "$probe" dsig refs "$work/$n.xml")
    grep -q ' ok$' "$work/out.txt" || { echo "ovik-probe: $n not ok:"; cat "$work/out.txt"; exit 1; }
    ow+=("$w") oc+=("$c")
    if [ "$n" != xpath_large ]; then
      read -r w c < <(seconds xmlsec1 --verify --pubkey-pem "$work/pub.pem" "$work/$n.xml")
      grep -q '^OK' "$work/out.txt" || { echo "xmlsec1: $n not OK"; cat "$work/out.txt"; exit 1; }
      xw+=("$w") xc+=("$c")
    fi
  done
  o=$(median "${ow[@]}") c=$(median "${oc[@]}")
  ovik_cpu[$n]=$c
  size=$(stat -c %s "$work/$n.xml")
  label="$n ($(awk -v s="$size" 'BEGIN { printf "%.1f MB", s / 1048576 }'))"
  if [ "$n" = xpath_large ]; then
    printf "%-26s %8s %8s %7s %9s %9s %7s\n" "$label" "$o" "-" "-" "$c" "-" "-"
  else
    x=$(median "${xw[@]}") xcpu=$(median "${xc[@]}")
    printf "%-26s %8s %8s %7s %9s %9s %7s\n" "$label" "$o" "$x" \
      "$(awk -v a="$o" -v b="$x" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')" "$c" "$xcpu" \
      "$(awk -v a="$c" -v b="$xcpu" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')"
  fi
done
echo "XPath transform growth, cpu ${mb_xpath_large} MB / ${mb_xpath} MB: $(awk -v a="${ovik_cpu[xpath_large]}" -v b="${ovik_cpu[xpath]}" 'BEGIN { printf "%.1f", (b > 0 ? a / b : 0) }') (goal: at most 15)"
