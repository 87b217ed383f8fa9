#!/bin/sh
# Makes the certificate fixtures of the record tests (openssl 3).
set -e
cd "$(dirname "$0")"
cat > ext.cnf <<'CNF'
[req]
distinguished_name = dn
prompt = no
[dn]
CN = Record Test
O = Ovik
[v3]
basicConstraints = critical,CA:TRUE
keyUsage = critical,digitalSignature,keyCertSign,cRLSign
extendedKeyUsage = serverAuth,emailProtection
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
subjectAltName = DNS:example.test,IP:192.0.2.7,email:a@example.test,URI:https://example.test/x
crlDistributionPoints = URI:http://crl.example.test/a.crl,URI:http://crl2.example.test/b.crl
authorityInfoAccess = OCSP;URI:http://ocsp.example.test,caIssuers;URI:http://ca.example.test/ca.crt
certificatePolicies = 1.2.3.4,2.5.29.32.0
CNF
openssl req -x509 -newkey rsa:2048 -nodes -keyout rsa_key.pem -out rsa.pem -days 365 \
  -set_serial 0x1234567890 -config ext.cnf -extensions v3 -outform PEM 2>/dev/null
openssl x509 -in rsa.pem -outform DER -out rsa.der

# A CRL with one entry and an OCSP response about the same certificate,
# both signed by the key above.
mkdir -p ca.tmp
: > ca.tmp/index.txt
echo 01 > ca.tmp/crlnumber
cat > ca.cnf <<'CNF'
[ca]
default_ca = c
[c]
database = ca.tmp/index.txt
crlnumber = ca.tmp/crlnumber
default_md = sha256
default_crl_days = 30
crl_extensions = crlext
[crlext]
authorityKeyIdentifier = keyid
CNF
openssl ca -config ca.cnf -revoke rsa.pem -keyfile rsa_key.pem -cert rsa.pem 2>/dev/null
openssl ca -config ca.cnf -gencrl -keyfile rsa_key.pem -cert rsa.pem -out crl.pem 2>/dev/null
openssl crl -in crl.pem -outform DER -out crl.der
openssl ocsp -index ca.tmp/index.txt -rsigner rsa.pem -rkey rsa_key.pem -CA rsa.pem \
  -issuer rsa.pem -cert rsa.pem -respout ocsp.der -ndays 30 >/dev/null 2>&1
rm -rf ca.tmp ca.cnf ext.cnf rsa_key.pem
