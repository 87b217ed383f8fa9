#!/bin/bash
# Signs, with xmlsec1 and rsa.pem (run from this folder), documents whose
# references canonicalise with comments: "" (with and without an XPath
# transform) sees the document without its comments, the XPointer forms
# "#xpointer(/)" and "#xpointer(id('item'))" keep them.
set -e
cd "$(dirname "$0")"
DS='xmlns:ds="http://www.w3.org/2000/09/xmldsig#"'
EXC='http://www.w3.org/2001/10/xml-exc-c14n#'
C14N='http://www.w3.org/TR/2001/REC-xml-c14n-20010315'
ENV='http://www.w3.org/2000/09/xmldsig#enveloped-signature'
XPATH='http://www.w3.org/TR/1999/REC-xpath-19991116'
SHA256='http://www.w3.org/2001/04/xmlenc#sha256'
ref() {
  echo "<ds:Reference URI=\"$1\"><ds:Transforms>$2</ds:Transforms><ds:DigestMethod Algorithm=\"$SHA256\"/><ds:DigestValue/></ds:Reference>"
}
tr() { echo "<ds:Transform Algorithm=\"$1\"/>"; }
doc() {
  printf '<?xml version="1.0" encoding="UTF-8"?>\n<!-- before -->\n<doc xmlns="urn:ovik:test"><item Id="item">a<!-- in item -->b</item><!-- in doc --><ds:Signature %s><ds:SignedInfo><ds:CanonicalizationMethod Algorithm="%s"/><ds:SignatureMethod Algorithm="http://www.w3.org/2001/04/xmldsig-more#rsa-sha256"/>%s</ds:SignedInfo><ds:SignatureValue/><ds:KeyInfo><ds:X509Data><ds:X509Certificate/></ds:X509Data></ds:KeyInfo></ds:Signature></doc>\n<!-- after -->\n' \
    "$DS" "$EXC" "$1"
}
doc "$(ref "" "$(tr $ENV)$(tr "${EXC}WithComments")")" > comments_empty.tmpl
doc "$(ref "" "<ds:Transform Algorithm=\"$XPATH\"><ds:XPath>not(ancestor-or-self::ds:Signature)</ds:XPath></ds:Transform>$(tr "$C14N#WithComments")")" \
  > comments_xpath.tmpl
doc "$(ref "#xpointer(/)" "$(tr $ENV)$(tr "$C14N#WithComments")")$(ref "#xpointer(id('item'))" "$(tr "${EXC}WithComments")")" \
  > comments_xpointer.tmpl
for t in comments_*.tmpl; do
  xmlsec1 --sign --privkey-pem rsa.pem,rsa.crt --id-attr:Id item --output "${t%.tmpl}.xml" "$t"
  rm "$t"
  xmlsec1 --verify --pubkey-cert-pem rsa.crt --id-attr:Id item "${t%.tmpl}.xml" >/dev/null 2>&1 ||
    { echo "${t%.tmpl}.xml does not verify"; exit 1; }
done
