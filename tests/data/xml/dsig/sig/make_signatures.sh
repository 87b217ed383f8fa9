#!/bin/bash
# Makes the signed documents of the XML verifier tests with xmlsec1 (run
# from this folder): RSA, ECDSA, DSA and HMAC; enveloped, enveloping and
# detached; "" and "#id" references. Keys and self-signed certificates are
# made once and kept.
set -e
cd "$(dirname "$0")"
subj() { echo "/CN=Ovik XML $1 Test/O=ovik.dev"; }
if [ ! -f rsa.pem ]; then
  openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out rsa.pem 2>/dev/null
  openssl req -new -x509 -key rsa.pem -subj "$(subj RSA)" -days 7300 -out rsa.crt
  openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out ec256.pem
  openssl req -new -x509 -key ec256.pem -subj "$(subj P-256)" -days 7300 -out ec256.crt
  openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-384 -out ec384.pem
  openssl req -new -x509 -key ec384.pem -subj "$(subj P-384)" -days 7300 -out ec384.crt
  openssl genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:2048 -pkeyopt dsa_paramgen_q_bits:256 \
    -out dsa.param 2>/dev/null
  openssl genpkey -paramfile dsa.param -out dsa.pem
  rm dsa.param
  openssl req -new -x509 -key dsa.pem -subj "$(subj DSA)" -days 7300 -sha256 -out dsa.crt
  printf 'ovik hmac test key, 32 bytes!!!!' > hmac.key
  printf 'detached content\nsecond line\n' > detached.txt
fi

if [ ! -f dsa1024.pem ]; then
  # dsa-sha1 wants a 160-bit Q.
  openssl genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:1024 -pkeyopt dsa_paramgen_q_bits:160 \
    -out dsa.param 2>/dev/null
  openssl genpkey -paramfile dsa.param -out dsa1024.pem
  rm dsa.param
  openssl req -new -x509 -key dsa1024.pem -subj "$(subj DSA-1024)" -days 7300 -sha256 -out dsa1024.crt
fi

DS='xmlns:ds="http://www.w3.org/2000/09/xmldsig#"'
EXC='http://www.w3.org/2001/10/xml-exc-c14n#'
C14N='http://www.w3.org/TR/2001/REC-xml-c14n-20010315'
ENV='http://www.w3.org/2000/09/xmldsig#enveloped-signature'
MORE='http://www.w3.org/2001/04/xmldsig-more#'
SHA256='http://www.w3.org/2001/04/xmlenc#sha256'

# sig METHOD C14N REFERENCES KEYINFO OBJECTS
sig() {
  echo "<ds:Signature $DS Id=\"sig\"><ds:SignedInfo><ds:CanonicalizationMethod Algorithm=\"$2\"/><ds:SignatureMethod Algorithm=\"$1\"/>$3</ds:SignedInfo><ds:SignatureValue/>$4$5</ds:Signature>"
}
# ref URI TRANSFORMS
ref() {
  echo "<ds:Reference URI=\"$1\"><ds:Transforms>$2</ds:Transforms><ds:DigestMethod Algorithm=\"$SHA256\"/><ds:DigestValue/></ds:Reference>"
}
tr() { echo "<ds:Transform Algorithm=\"$1\"/>"; }
X509='<ds:KeyInfo><ds:X509Data><ds:X509Certificate/></ds:X509Data></ds:KeyInfo>'
KV='<ds:KeyInfo><ds:KeyValue/></ds:KeyInfo>'
ENVREF="$(ref "" "$(tr $ENV)$(tr $EXC)")"
doc() {
  printf '<?xml version="1.0" encoding="UTF-8"?>\n<doc xmlns="urn:ovik:test"><item Id="item">signed &amp; sealed</item><other>x</other>%s</doc>\n' "$1"
}

doc "$(sig "${MORE}rsa-sha256" $EXC "$ENVREF" "$X509")" > rsa_sha256_enveloped.tmpl
doc "$(sig "http://www.w3.org/2000/09/xmldsig#rsa-sha1" $C14N "$(ref "#item" "$(tr $C14N)")" "$KV")" > rsa_sha1_id.tmpl
doc "$(sig "${MORE}rsa-sha512" $EXC "$ENVREF$(ref "#item" "$(tr $EXC)")" "$X509")" > rsa_sha512_two.tmpl
sig "${MORE}rsa-sha256" $EXC "$(ref "#obj" "$(tr $EXC)")" "$X509" \
  '<ds:Object Id="obj"><payload xmlns="urn:ovik:test">enveloped inside</payload></ds:Object>' > rsa_enveloping.tmpl
sig "${MORE}rsa-sha256" $EXC "$(ref "detached.txt" "")" "$X509" | sed 's|<ds:Transforms></ds:Transforms>||' \
  > rsa_detached.tmpl
doc "$(sig "${MORE}ecdsa-sha256" $EXC "$ENVREF" "$X509")" > ecdsa_sha256.tmpl
doc "$(sig "${MORE}ecdsa-sha384" $EXC "$(ref "#item" "$(tr $EXC)")" "$X509")" > ecdsa_sha384.tmpl
doc "$(sig "http://www.w3.org/2009/xmldsig11#dsa-sha256" $EXC "$ENVREF" "$X509")" > dsa_sha256.tmpl
doc "$(sig "http://www.w3.org/2000/09/xmldsig#dsa-sha1" $C14N "$(ref "#item" "$(tr $C14N)")" "$X509")" > dsa_sha1.tmpl
doc "$(sig "${MORE}hmac-sha256" $EXC "$ENVREF" "")" > hmac_sha256.tmpl

for t in *.tmpl; do
  n=${t%.tmpl}
  case $n in
    ecdsa_sha256*) key=ec256.pem,ec256.crt ;;
    ecdsa_sha384*) key=ec384.pem,ec384.crt ;;
    dsa_sha1*) key=dsa1024.pem,dsa1024.crt ;;
    dsa_*) key=dsa.pem,dsa.crt ;;
    *) key=rsa.pem,rsa.crt ;;
  esac
  if [ "$n" = hmac_sha256 ]; then
    xmlsec1 --sign --hmackey hmac.key --output "$n.xml" "$t"
  else
    xmlsec1 --sign --privkey-pem "$key" --id-attr:Id item --output "$n.xml" "$t"
  fi
  rm "$t"
done
# Every document verifies with xmlsec1 itself.
for f in rsa_*.xml ecdsa_*.xml dsa_*.xml; do
  case $f in
    ecdsa_sha256*) c=ec256.crt ;; ecdsa_sha384*) c=ec384.crt ;; dsa_sha1*) c=dsa1024.crt ;; dsa_*) c=dsa.crt ;;
    *) c=rsa.crt ;;
  esac
  xmlsec1 --verify --pubkey-cert-pem $c --id-attr:Id item "$f" >/dev/null 2>&1 || { echo "$f does not verify"; exit 1; }
done
xmlsec1 --verify --hmackey hmac.key hmac_sha256.xml >/dev/null 2>&1 || { echo "hmac does not verify"; exit 1; }
