#!/bin/sh
# Makes a CRL with three entries (DER and PEM) and an OCSP response about
# three serial numbers, for the façade cross-checks (openssl 3).
set -e
cd "$(dirname "$0")"
mkdir -p fr.tmp
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout fr.tmp/ca.key \
  -out fr.tmp/ca.pem -days 400 -subj "/CN=Revocation Check/O=Ovik" 2>/dev/null
printf 'R\t301231000000Z\t261201000000Z\t0101\tunknown\t/CN=A\n' > fr.tmp/index.txt
printf 'R\t301231000000Z\t261202000000Z,keyCompromise\t0202\tunknown\t/CN=B\n' >> fr.tmp/index.txt
printf 'R\t301231000000Z\t261203000000Z\t0303\tunknown\t/CN=C\n' >> fr.tmp/index.txt
printf 'V\t301231000000Z\t\t0404\tunknown\t/CN=D\n' >> fr.tmp/index.txt
echo 01 > fr.tmp/crlnumber
cat > fr.tmp/ca.cnf <<'CNF'
[ca]
default_ca = c
[c]
database = fr.tmp/index.txt
crlnumber = fr.tmp/crlnumber
default_md = sha256
default_crl_days = 7
CNF
openssl ca -config fr.tmp/ca.cnf -gencrl -keyfile fr.tmp/ca.key -cert fr.tmp/ca.pem -out fr_crl.pem 2>/dev/null
openssl crl -in fr_crl.pem -outform DER -out fr_crl.der
openssl ocsp -issuer fr.tmp/ca.pem -serial 0x0101 -serial 0x0404 -serial 0x0505 -no_nonce -reqout fr.tmp/req.der
openssl ocsp -index fr.tmp/index.txt -rsigner fr.tmp/ca.pem -rkey fr.tmp/ca.key -CA fr.tmp/ca.pem \
  -reqin fr.tmp/req.der -respout fr_ocsp.der -ndays 7 >/dev/null 2>&1
rm -rf fr.tmp
