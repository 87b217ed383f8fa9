#!/bin/bash
# Makes the CAdES attribute fixtures with openssl and Debian's python3
# (cryptography); the attribute values are DER written by hand. Run from
# this folder; the outputs are committed.
set -euo pipefail
cd "$(dirname "$0")"
PY=/usr/bin/python3
days=7300
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days $days \
  -subj "/C=AM/O=Ovik Test/CN=CAdES Test CA" -sha256 2>/dev/null
openssl req -newkey rsa:2048 -nodes -keyout signer.key -out "$work/signer.csr" \
  -subj "/C=AM/O=Ovik Test/CN=CAdES Signer" -sha256 2>/dev/null
openssl x509 -req -in "$work/signer.csr" -CA ca.pem -CAkey ca.key -set_serial 0x00c0de01 -days $days \
  -out signer.pem -sha256 2>/dev/null
openssl req -newkey rsa:2048 -nodes -keyout "$work/other.key" -out "$work/other.csr" \
  -subj "/C=AM/O=Ovik Test/CN=CAdES Other" -sha256 2>/dev/null
openssl x509 -req -in "$work/other.csr" -CA ca.pem -CAkey ca.key -set_serial 0x00c0de02 -days $days \
  -out other.pem -sha256 2>/dev/null

printf 'Ovik CAdES fixture content.\n' > content.txt
openssl cms -sign -cades -md sha256 -binary -in content.txt -signer signer.pem -inkey signer.key \
  -outform DER -out openssl_cades.der

# A CRL with a CRL number, from the CA database with the other certificate revoked.
cat > "$work/ca.cnf" <<CNF
[ca]
default_ca = ca_default
[ca_default]
database = $work/index.txt
crlnumber = $work/crlnumber
certificate = ca.pem
private_key = ca.key
default_md = sha256
default_crl_days = 3650
CNF
: > "$work/index.txt"
echo 05 > "$work/crlnumber"
openssl ca -config "$work/ca.cnf" -revoke other.pem 2>/dev/null
openssl ca -config "$work/ca.cnf" -gencrl -out "$work/ca.crl.pem" 2>/dev/null
openssl crl -in "$work/ca.crl.pem" -outform DER -out ca.crl

# OCSP responses for the signer: responder by name, and by key hash.
printf 'V\t460101000000Z\t\tC0DE01\tunknown\t/CN=CAdES Signer\n' > "$work/ocsp_index.txt"
openssl ocsp -issuer ca.pem -cert signer.pem -no_nonce -reqout "$work/ocsp_req.der" 2>/dev/null
openssl ocsp -index "$work/ocsp_index.txt" -rsigner ca.pem -rkey ca.key -CA ca.pem -reqin "$work/ocsp_req.der" \
  -respout ocsp_name.der -ndays 3650 2>/dev/null
openssl ocsp -index "$work/ocsp_index.txt" -rsigner ca.pem -rkey ca.key -CA ca.pem -reqin "$work/ocsp_req.der" \
  -respout ocsp_key.der -resp_key_id -ndays 3650 2>/dev/null

$PY make_attributes.py
openssl cms -verify -binary -inform DER -in signed_attrs.der -content content.txt -CAfile ca.pem \
  -out /dev/null 2>/dev/null
for c in ca signer other; do openssl x509 -in $c.pem -outform DER -out $c.der; done
rm -f ca.key signer.key other.pem
