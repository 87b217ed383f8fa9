#!/bin/bash
# The imprint of an archive time-stamp over an enveloped XAdES signature of
# a large document, whole process, beside canonicalizing and hashing the
# same document with xmllint:
#   ovik-probe xades tsq big.xml archive
#   xmllint --exc-c14n big.xml | sha256sum
# Usage: bench/xades_tsq_bench.sh [SIZE_MIB] [PROBE]   (default 10 MiB, build-rel/bin/ovik-probe)
# The sides run one after the other, three rounds; medians of wall time.
set -euo pipefail
size=${1:-10}
probe=$(realpath "${2:-build-rel/bin/ovik-probe}")
work=$(mktemp -d /tmp/ovik_xades_tsq_bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"

# Records of mixed content up to SIZE MiB, then a 1.3.2 signature over the
# whole document (enveloped) and its SignedProperties. Digest and signature
# values are placeholders: the request only needs what they cover.
SIZE="$size" /usr/bin/python3 - <<'PYEOF'
import os
size = int(os.environ["SIZE"]) << 20
with open("big.xml", "w") as f:
    f.write('<?xml version="1.0" encoding="UTF-8"?>\n<Doc xmlns="urn:ovik:bench">\n')
    n, i = 0, 0
    while n < size:
        rec = ('  <Record id="r%d" kind="%s"><Name>Item &amp; %d</Name><Text>%s</Text></Record>\n'
               % (i, "ab"[i % 2], i, "lorem ipsum dolor sit amet " * 4))
        f.write(rec)
        n += len(rec)
        i += 1
    f.write('<ds:Signature xmlns:ds="http://www.w3.org/2000/09/xmldsig#" Id="s"><ds:SignedInfo>'
            '<ds:CanonicalizationMethod Algorithm="http://www.w3.org/2001/10/xml-exc-c14n#"/>'
            '<ds:SignatureMethod Algorithm="http://www.w3.org/2001/04/xmldsig-more#rsa-sha256"/>'
            '<ds:Reference URI=""><ds:Transforms>'
            '<ds:Transform Algorithm="http://www.w3.org/2000/09/xmldsig#enveloped-signature"/>'
            '<ds:Transform Algorithm="http://www.w3.org/2001/10/xml-exc-c14n#"/></ds:Transforms>'
            '<ds:DigestMethod Algorithm="http://www.w3.org/2001/04/xmlenc#sha256"/><ds:DigestValue>AA==</ds:DigestValue>'
            '</ds:Reference><ds:Reference URI="#sp" Type="http://uri.etsi.org/01903#SignedProperties">'
            '<ds:DigestMethod Algorithm="http://www.w3.org/2001/04/xmlenc#sha256"/><ds:DigestValue>AA==</ds:DigestValue>'
            '</ds:Reference></ds:SignedInfo><ds:SignatureValue Id="sv">AAAA</ds:SignatureValue><ds:Object>'
            '<xades:QualifyingProperties xmlns:xades="http://uri.etsi.org/01903/v1.3.2#" Target="#s">'
            '<xades:SignedProperties Id="sp"><xades:SignedSignatureProperties>'
            '<xades:SigningTime>2026-01-01T00:00:00Z</xades:SigningTime></xades:SignedSignatureProperties>'
            '</xades:SignedProperties></xades:QualifyingProperties></ds:Object></ds:Signature></Doc>\n')
PYEOF
"$probe" xades tsq big.xml archive > /dev/null

run() { /usr/bin/time -f '%e' -o t.txt bash -c "$1" > /dev/null; cat t.txt; }
median() { sort -g | sed -n 2p; }
ovik="" lint=""
for round in 1 2 3; do
  ovik+="$(run "'$probe' xades tsq big.xml archive")"$'\n'
  lint+="$(run "xmllint --exc-c14n big.xml | sha256sum")"$'\n'
done
o=$(printf '%s' "$ovik" | median)
l=$(printf '%s' "$lint" | median)
printf 'document %d KiB; median of 3 rounds\n' $(($(stat -c %s big.xml) >> 10))
printf 'archive time-stamp request: ovik %.2f s, xmllint --exc-c14n | sha256sum %.2f s, ratio ovik/xmllint %.2f\n' \
  "$o" "$l" "$(echo "$o / $l" | bc -l)"
