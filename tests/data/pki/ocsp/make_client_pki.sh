#!/bin/bash
# Makes, in the folder given, a small PKI for OCSP exchanges with the openssl
# responder: a CA, a second CA with the same name and another key, leaves
# (good, revoked for keyCompromise, one the index does not know, and one of
# the second CA with the good one's serial), a delegated responder, a
# self-signed one, an RSA request signer, and the index files of both CAs.
# A CA of another name (cab) and a leaf of it (bleaf), for which the
# delegated responder may not answer; resp_plain, the responder's key under
# its name issued by the first CA without OCSP signing; resp_b, the
# responder's key under its name issued by cab, OCSP signing; index_ab.txt, the
# first CA's leaves and bleaf, called good; ca_ab.pem, both CAs.
# EC keys keep it quick; the tests run it into a fresh folder.
set -euo pipefail
cd "$1"

cat > ext.cnf <<'CNF'
[leaf]
basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature
[responder]
basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=OCSPSigning
CNF

ca() {  # name [subject]
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$1.key" \
    -subj "${2:-/O=Ovik Test/CN=Ovik OCSP Client CA}" -days 3650 \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
    -out "$1.pem" 2>/dev/null
}
issue() {  # name ca serial subject profile [key options]
  local name=$1 ca=$2 serial=$3 subject=$4 profile=$5
  shift 5
  [ $# -gt 0 ] || set -- ec -pkeyopt ec_paramgen_curve:P-256
  openssl req -new -newkey "$@" -nodes -keyout "$name.key" -subj "$subject" -out "$name.csr" 2>/dev/null
  openssl x509 -req -in "$name.csr" -CA "$ca.pem" -CAkey "$ca.key" -set_serial "$serial" -days 3000 \
    -extfile ext.cnf -extensions "$profile" -out "$name.pem" 2>/dev/null
}
ca ca
ca ca2
issue good ca 0x1001 "/O=Ovik Test/CN=good.ovik.dev" leaf
issue revoked ca 0x8A0B0C0D0E0F1011 "/O=Ovik Test/CN=revoked.ovik.dev" leaf
issue unknown ca 0x1003 "/O=Ovik Test/CN=unknown.ovik.dev" leaf
issue resp ca 0x2001 "/O=Ovik Test/CN=OCSP Responder" responder
issue other ca2 0x1001 "/O=Ovik Test/CN=other.ovik.dev" leaf
ca cab "/O=Ovik Test/CN=Ovik OCSP Client CA B"
issue bleaf cab 0x4001 "/O=Ovik Test/CN=bleaf.ovik.dev" leaf
openssl x509 -req -in resp.csr -CA ca.pem -CAkey ca.key -set_serial 0x2002 -days 3000 -extfile ext.cnf \
  -extensions leaf -out resp_plain.pem 2>/dev/null
cp resp.key resp_plain.key
# The responder's key certified, under its name, by the CA of the other name too.
openssl x509 -req -in resp.csr -CA cab.pem -CAkey cab.key -set_serial 0x4002 -days 3000 -extfile ext.cnf \
  -extensions responder -out resp_b.pem 2>/dev/null
# Signs requests.
issue requester ca 0x3001 "/O=Ovik Test/CN=OCSP Requester" leaf rsa:2048
# A self-made responder that no CA issued: it may answer for nobody.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout evil.key \
  -subj "/O=Ovik Test/CN=Evil Responder" -days 3000 -addext "extendedKeyUsage=OCSPSigning" \
  -addext "keyUsage=critical,digitalSignature" -out evil.pem 2>/dev/null

expiry=$(date -u -d '+10 years' +%y%m%d%H%M%SZ)
revoked_at=$(date -u -d '-1 day' +%y%m%d%H%M%SZ)
printf 'V\t%s\t\t1001\tunknown\t/O=Ovik Test/CN=good.ovik.dev\n' "$expiry" > index.txt
printf 'R\t%s\t%s,keyCompromise\t8A0B0C0D0E0F1011\tunknown\t/O=Ovik Test/CN=revoked.ovik.dev\n' \
  "$expiry" "$revoked_at" >> index.txt
printf 'V\t%s\t\t1001\tunknown\t/O=Ovik Test/CN=other.ovik.dev\n' "$expiry" > index2.txt
{ cat index.txt; printf 'V\t%s\t\t4001\tunknown\t/O=Ovik Test/CN=bleaf.ovik.dev\n' "$expiry"; } > index_ab.txt
cat ca.pem cab.pem > ca_ab.pem
