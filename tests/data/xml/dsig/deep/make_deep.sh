#!/bin/bash
# Signs deep documents with xmlsec1 (run from this folder, slow: libxml2
# takes most of a minute over the largest) and keeps only each signature,
# as NAME.sig.xml: the test builds the same document again around it. A
# document is a root r holding WIDTH chains of DEPTH nested c elements (with
# "ns", one chain whose level i declares and uses the prefix ni), then the
# signature: one reference to the whole document through the usual
# enveloped-signature XPath and exclusive canonicalisation.
set -e
cd "$(dirname "$0")"
DS='http://www.w3.org/2000/09/xmldsig#'
SIG="<ds:Signature xmlns:ds=\"$DS\"><ds:SignedInfo><ds:CanonicalizationMethod Algorithm=\"http://www.w3.org/2001/10/xml-exc-c14n#\"/><ds:SignatureMethod Algorithm=\"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256\"/><ds:Reference URI=\"\"><ds:Transforms><ds:Transform Algorithm=\"http://www.w3.org/TR/1999/REC-xpath-19991116\"><ds:XPath xmlns:dsig=\"$DS\">not(ancestor-or-self::dsig:Signature)</ds:XPath></ds:Transform><ds:Transform Algorithm=\"http://www.w3.org/2001/10/xml-exc-c14n#\"/></ds:Transforms><ds:DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/><ds:DigestValue/></ds:Reference></ds:SignedInfo><ds:SignatureValue/><ds:KeyInfo><ds:KeyValue/></ds:KeyInfo></ds:Signature>"

# doc DEPTH WIDTH [ns]: the document, with the signature template.
doc() {
  /usr/bin/python3 - "$1" "$2" "$3" "$SIG" <<'P'
import sys
depth, width, ns, sig = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3] == "ns", sys.argv[4]
if ns:
    chain = "".join('<n%d:c xmlns:n%d="urn:n%d">' % (i, i, i) for i in range(depth))
    chain += "".join("</n%d:c>" % i for i in reversed(range(depth)))
else:
    chain = "<c>" * depth + "</c>" * depth
sys.stdout.write("<r>" + chain * width + sig + "</r>")
P
}

for c in "60 1700" "100 1000" "250 400" "300 1 ns"; do
  set -- $c
  name="${1}x${2}${3:+_$3}"
  doc "$1" "$2" "$3" > "$name.tmpl.xml"
  xmlsec1 --sign --privkey-pem ../key.pem --output "$name.signed.xml" "$name.tmpl.xml"
  xmlsec1 --verify --pubkey-pem ../pub.pem "$name.signed.xml"
  /usr/bin/python3 - "$name" <<'P'
import sys
n = sys.argv[1]
t = open(n + ".signed.xml").read()
open(n + ".sig.xml", "w").write(t[t.index("<ds:Signature"):t.index("</ds:Signature>") + len("</ds:Signature>")])
P
  rm -f "$name.tmpl.xml" "$name.signed.xml"
done
