#!/bin/bash
# Makes the EC key-value and derived-key fixtures (run from this folder):
# P-256, P-384 and P-521 keys by openssl with their SubjectPublicKeyInfo DER,
# a P-256 certificate and a document xmlsec1 signs with it (X509Data only:
# xmlsec1 1.2 writes no EC key value), EC key values in both XML forms written
# by python3-cryptography, and DerivedKey documents with the keys openssl kdf
# derives for them.
set -e
cd "$(dirname "$0")"
for c in 256 384 521; do
  [ -f ec_p${c}_key.pem ] || openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-$c -out ec_p${c}_key.pem
  openssl ec -in ec_p${c}_key.pem -pubout -outform DER -out ec_p${c}_spki.der 2>/dev/null
done
[ -f ec_p256_cert.pem ] || openssl req -new -x509 -key ec_p256_key.pem -days 3650 -set_serial 77 \
  -subj "/C=SK/O=Ovik/CN=Ovik EC KeyInfo" -out ec_p256_cert.pem
cat > ec.tmpl.xml <<T
<?xml version="1.0" encoding="UTF-8"?>
<Doc><ds:Signature xmlns:ds="http://www.w3.org/2000/09/xmldsig#"><ds:SignedInfo><ds:CanonicalizationMethod Algorithm="http://www.w3.org/2001/10/xml-exc-c14n#"/><ds:SignatureMethod Algorithm="http://www.w3.org/2001/04/xmldsig-more#ecdsa-sha256"/><ds:Reference URI=""><ds:Transforms><ds:Transform Algorithm="http://www.w3.org/2000/09/xmldsig#enveloped-signature"/></ds:Transforms><ds:DigestMethod Algorithm="http://www.w3.org/2001/04/xmlenc#sha256"/><ds:DigestValue/></ds:Reference></ds:SignedInfo><ds:SignatureValue/><ds:KeyInfo><ds:X509Data><ds:X509Certificate/></ds:X509Data></ds:KeyInfo></ds:Signature></Doc>
T
[ -f ec_signed.xml ] || xmlsec1 --sign --privkey-pem ec_p256_key.pem,ec_p256_cert.pem --output ec_signed.xml ec.tmpl.xml
rm -f ec.tmpl.xml
/usr/bin/python3 make_keyinfo_ec_kdf.py

# ConcatKDF: Z and OtherInfo = AlgorithmID || PartyUInfo || PartyVInfo.
Z=5e1f3a7c9b2d4e6f8091a2b3c4d5e6f708192a3b4c5d6e7f8091a2b3c4d5e6f7
openssl kdf -keylen 48 -kdfopt digest:SHA256 -kdfopt hexkey:$Z -kdfopt hexinfo:a1b2c3d4e5f6 SSKDF \
  | tr -d ':\n' | tr A-F a-f > derived_concat.key
echo $Z > derived_concat.z
openssl kdf -keylen 32 -kdfopt digest:SHA256 -kdfopt "pass:correct horse" -kdfopt hexsalt:0011223344556677 \
  -kdfopt iter:1000 PBKDF2 | tr -d ':\n' | tr A-F a-f > derived_pbkdf2.key
openssl kdf -keylen 20 -kdfopt digest:SHA1 -kdfopt "pass:correct horse" -kdfopt hexsalt:0011223344556677 \
  -kdfopt iter:7 PBKDF2 | tr -d ':\n' | tr A-F a-f > derived_pbkdf2_sha1.key

# A DH key of the ffdhe2048 group by openssl, written as a DHKeyValue by
# python3-cryptography, and openssl's public value in hex.
[ -f dh_key.pem ] || openssl genpkey -algorithm DH -pkeyopt group:ffdhe2048 -out dh_key.pem
openssl pkey -in dh_key.pem -text_pub -noout | awk '/^public-key:/{f=1;next} /^[a-zA-Z]/{f=0} f' \
  | tr -d ' :\n' | sed 's/^00//' > dh_public.hex
/usr/bin/python3 - <<'PY'
import base64
from cryptography.hazmat.primitives import serialization
with open("dh_key.pem", "rb") as f:
    key = serialization.load_pem_private_key(f.read(), None).public_key()
n = key.public_numbers()
def b64(v):
    return base64.b64encode(v.to_bytes((v.bit_length() + 7) // 8, "big")).decode()
with open("dh_signed.xml", "w") as f:
    f.write('<?xml version="1.0" encoding="UTF-8"?>\n<Doc><ds:Signature xmlns:ds="http://www.w3.org/2000/09/xmldsig#">'
            '<ds:KeyInfo><ds:KeyValue><xenc:DHKeyValue xmlns:xenc="http://www.w3.org/2001/04/xmlenc#">'
            '<xenc:P>%s</xenc:P><xenc:Generator>%s</xenc:Generator><xenc:Public>%s</xenc:Public>'
            '</xenc:DHKeyValue></ds:KeyValue></ds:KeyInfo></ds:Signature></Doc>\n'
            % (b64(n.parameter_numbers.p), b64(n.parameter_numbers.g), b64(n.y)))
PY
