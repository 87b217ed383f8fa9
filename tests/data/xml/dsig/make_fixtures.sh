#!/bin/bash
# Makes the signed documents of the XML signature tests with xmlsec1 (run
# from this folder): each template is signed with key.pem, then the
# "PreDigest data" xmlsec1 --verify --store-references reports for each of
# its references is kept as NAME.refN.bin.
set -e
cd "$(dirname "$0")"
[ -f key.pem ] || openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out key.pem 2>/dev/null
openssl pkey -in key.pem -pubout -out pub.pem

DS='xmlns:ds="http://www.w3.org/2000/09/xmldsig#"'
C14N10='http://www.w3.org/TR/2001/REC-xml-c14n-20010315'
EXC='http://www.w3.org/2001/10/xml-exc-c14n#'
ENV='http://www.w3.org/2000/09/xmldsig#enveloped-signature'
SHA256='http://www.w3.org/2001/04/xmlenc#sha256'

# sig REFERENCES: a ds:Signature template holding the references.
sig() {
  cat <<T
<ds:Signature $DS><ds:SignedInfo><ds:CanonicalizationMethod Algorithm="$EXC"/><ds:SignatureMethod Algorithm="http://www.w3.org/2001/04/xmldsig-more#rsa-sha256"/>$1</ds:SignedInfo><ds:SignatureValue/></ds:Signature>
T
}

# ref URI TRANSFORMS [DIGEST]
ref() {
  echo "<ds:Reference URI=\"$1\"><ds:Transforms>$2</ds:Transforms><ds:DigestMethod Algorithm=\"${3:-$SHA256}\"/><ds:DigestValue/></ds:Reference>"
}
tr() { echo "<ds:Transform Algorithm=\"$1\"/>"; }

BODY='<a:Doc xmlns:a="urn:a" xmlns:b="urn:b" xmlns="urn:default" xml:lang="sk" Id="root">
  <!-- a comment -->
  <a:Item b:attr="1" z="&lt;&amp;&quot;">text &amp; more<b:Inner/></a:Item>
  <Data Id="data" xml:base="http://example.org/dir/"><a:Part>  spaced  </a:Part><![CDATA[cdata <here>]]></Data>
  <Drop Id="drop">dropped</Drop>
  <ToBeSigned Id="tbs"><Keep>k</Keep><Secret>s</Secret><Keep2 a="x"><Secret>deep</Secret></Keep2></ToBeSigned>
  <B64 Id="b64">SGVsbG8sIFdvcmxkIQ0KVGhpcyBpcyBh
IGJhc2U2NCB0ZXh0IHNwcmVhZCBvdmVy
IGxpbmVzLg==</B64>
  SIG
</a:Doc>'

doc() {
  printf '<?xml version="1.0" encoding="UTF-8"?>\n<!-- before -->\n%s\n<?pi after?>\n' "${BODY/SIG/"$1"}" > "$2.tmpl.xml"
}

doc "$(sig "$(ref "" "$(tr $ENV)$(tr $EXC)")")" enveloped_exc
doc "$(sig "$(ref "" "$(tr $ENV)<ds:Transform Algorithm=\"$EXC\"><ec:InclusiveNamespaces xmlns:ec=\"$EXC\" PrefixList=\"b #default\"/></ds:Transform>")$(ref "#data" "<ds:Transform Algorithm=\"$EXC\"><ec:InclusiveNamespaces xmlns:ec=\"$EXC\" PrefixList=\"a\"/></ds:Transform>")")" exc_prefixlist
doc "$(sig "$(ref "#data" "$(tr "$C14N10#WithComments")")$(ref "" "$(tr $ENV)$(tr "$C14N10#WithComments")" "http://www.w3.org/2001/04/xmldsig-more#sha384")")" c14n10_comments
doc "$(sig "$(ref "#data" "$(tr "http://www.w3.org/2006/12/xml-c14n11#WithComments")" "http://www.w3.org/2001/04/xmlenc#sha512")$(ref "" "$(tr $ENV)$(tr "http://www.w3.org/2006/12/xml-c14n11")" "http://www.w3.org/2000/09/xmldsig#sha1")")" c14n11_comments
doc "$(sig "$(ref "" "<ds:Transform Algorithm=\"http://www.w3.org/TR/1999/REC-xpath-19991116\"><ds:XPath xmlns:dsig=\"http://www.w3.org/2000/09/xmldsig#\">not(ancestor-or-self::dsig:Signature) and not(ancestor-or-self::*[local-name()='Drop'])</ds:XPath></ds:Transform>$(tr $C14N10)" "http://www.w3.org/2001/04/xmldsig-more#sha224")")" xpath
doc "$(sig "$(ref "" "<ds:Transform Algorithm=\"http://www.w3.org/2002/06/xmldsig-filter2\"><f:XPath xmlns:f=\"http://www.w3.org/2002/06/xmldsig-filter2\" xmlns:d=\"urn:default\" Filter=\"intersect\">//d:ToBeSigned | //d:Drop</f:XPath><f:XPath xmlns:f=\"http://www.w3.org/2002/06/xmldsig-filter2\" xmlns:d=\"urn:default\" Filter=\"subtract\">//d:Secret | //d:Drop</f:XPath><f:XPath xmlns:f=\"http://www.w3.org/2002/06/xmldsig-filter2\" xmlns:d=\"urn:default\" Filter=\"union\">//d:Keep2/d:Secret</f:XPath></ds:Transform>$(tr $EXC)")$(ref "" "<ds:Transform Algorithm=\"http://www.w3.org/2002/06/xmldsig-filter2\"><f:XPath xmlns:f=\"http://www.w3.org/2002/06/xmldsig-filter2\" xmlns:dsig=\"http://www.w3.org/2000/09/xmldsig#\" Filter=\"subtract\">here()/ancestor::dsig:Signature[1]</f:XPath></ds:Transform>$(tr $C14N10)" "http://www.w3.org/2001/04/xmlenc#ripemd160")")" filter2
# Filter 2.0 behind other node-set transforms: it filters their output.
F2='http://www.w3.org/2002/06/xmldsig-filter2'
doc "$(sig "$(ref "" "$(tr $ENV)<ds:Transform Algorithm=\"$F2\"><f:XPath xmlns:f=\"$F2\" xmlns:d=\"urn:default\" Filter=\"subtract\">//d:Drop | //d:Secret</f:XPath></ds:Transform>$(tr $EXC)")$(ref "" "<ds:Transform Algorithm=\"http://www.w3.org/TR/1999/REC-xpath-19991116\"><ds:XPath xmlns:dsig=\"http://www.w3.org/2000/09/xmldsig#\">not(ancestor-or-self::dsig:Signature)</ds:XPath></ds:Transform><ds:Transform Algorithm=\"$F2\"><f:XPath xmlns:f=\"$F2\" xmlns:d=\"urn:default\" Filter=\"intersect\">//d:ToBeSigned</f:XPath></ds:Transform>")")" filter2_after
# Selections that come out empty: each digest is that of empty input. The
# signature carries its key, so that it verifies whole.
doc "$(sig "$(ref "" "<ds:Transform Algorithm=\"$F2\"><f:XPath xmlns:f=\"$F2\" xmlns:d=\"urn:default\" Filter=\"intersect\">//d:Drop</f:XPath><f:XPath xmlns:f=\"$F2\" xmlns:d=\"urn:default\" Filter=\"subtract\">//d:Drop</f:XPath></ds:Transform>$(tr $EXC)")$(ref "" "<ds:Transform Algorithm=\"http://www.w3.org/TR/1999/REC-xpath-19991116\"><ds:XPath>self::nothing</ds:XPath></ds:Transform>$(tr $C14N10)")" | sed 's|<ds:SignatureValue/>|&<ds:KeyInfo><ds:KeyValue/></ds:KeyInfo>|')" empty_selection
doc "$(sig "$(ref "#b64" "$(tr "http://www.w3.org/2000/09/xmldsig#base64")" "http://www.w3.org/2001/04/xmldsig-more#md5")$(ref "#tbs" "$(tr $ENV)$(tr $EXC)")")" base64

for t in *.tmpl.xml; do
  n=${t%.tmpl.xml}
  xmlsec1 --sign --privkey-pem key.pem --id-attr:Id Data --id-attr:Id B64 --id-attr:Id ToBeSigned \
    --id-attr:Id urn:a:Doc --output "$n.xml" "$t"
  rm -f "$t"
  xmlsec1 --verify --pubkey-pem pub.pem --id-attr:Id Data --id-attr:Id B64 --id-attr:Id ToBeSigned \
    --id-attr:Id urn:a:Doc --store-references "$n.xml" > "$n.verify.txt" 2>&1
  /usr/bin/python3 - "$n" <<'P'
import sys
n = sys.argv[1]
out = open(n + ".verify.txt", "rb").read()
start, end = b"== PreDigest data - start buffer:\n", b"\n== PreDigest data - end buffer"
pos, k = 0, 0
while True:
    i = out.find(start, pos)
    if i < 0:
        break
    j = out.find(end, i + len(start))
    k += 1
    open("%s.ref%d.bin" % (n, k), "wb").write(out[i + len(start):j])
    pos = j
# Empty input has no PreDigest data to keep.
assert (k > 0 or n == "empty_selection") and out.startswith(b"OK\n"), n
P
  rm -f "$n.verify.txt"
done
