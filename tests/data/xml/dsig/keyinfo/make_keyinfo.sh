#!/bin/bash
# Makes the KeyInfo fixtures with openssl and xmlsec1 (run from this folder):
# RSA and DSA keys with certificates named by C, ST, L, O, OU and CN, a
# document signed by each with a KeyValue and an X509Data, and what openssl
# says of each certificate (SubjectPublicKeyInfo DER, subject text).
set -e
cd "$(dirname "$0")"
SUBJ='/C=SK/ST=Bratislava/L=Star\xC3\xA9 Mesto/O=Ovik, s.r.o./OU=Signing/CN=Ovik KeyInfo'
[ -f rsa_key.pem ] || openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out rsa_key.pem 2>/dev/null
if [ ! -f dsa_key.pem ]; then
  openssl genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:2048 -out dsa_param.pem 2>/dev/null
  openssl genpkey -paramfile dsa_param.pem -out dsa_key.pem 2>/dev/null
  rm -f dsa_param.pem
fi
for k in rsa dsa; do
  [ -f ${k}_cert.pem ] || openssl req -new -x509 -utf8 -key ${k}_key.pem -days 3650 -set_serial 0x0123ABCD \
    -subj "$(printf "$SUBJ")" -out ${k}_cert.pem
  openssl x509 -in ${k}_cert.pem -pubkey -noout | openssl pkey -pubin -outform DER -out ${k}_spki.der
  openssl x509 -in ${k}_cert.pem -noout -subject -nameopt RFC2253,sep_comma_plus_space,utf8,-esc_msb \
    | sed 's/^subject=//' > ${k}_subject.txt
  cat > ${k}.tmpl.xml <<T
<?xml version="1.0" encoding="UTF-8"?>
<Doc><ds:Signature xmlns:ds="http://www.w3.org/2000/09/xmldsig#"><ds:SignedInfo><ds:CanonicalizationMethod Algorithm="http://www.w3.org/2001/10/xml-exc-c14n#"/><ds:SignatureMethod Algorithm="$([ $k = rsa ] && echo http://www.w3.org/2001/04/xmldsig-more#rsa-sha256 || echo http://www.w3.org/2009/xmldsig11#dsa-sha256)"/><ds:Reference URI=""><ds:Transforms><ds:Transform Algorithm="http://www.w3.org/2000/09/xmldsig#enveloped-signature"/></ds:Transforms><ds:DigestMethod Algorithm="http://www.w3.org/2001/04/xmlenc#sha256"/><ds:DigestValue/></ds:Reference></ds:SignedInfo><ds:SignatureValue/><ds:KeyInfo><ds:KeyValue/><ds:X509Data><ds:X509Certificate/></ds:X509Data></ds:KeyInfo></ds:Signature></Doc>
T
  xmlsec1 --sign --privkey-pem ${k}_key.pem,${k}_cert.pem --output ${k}_signed.xml ${k}.tmpl.xml
  rm -f ${k}.tmpl.xml
done
