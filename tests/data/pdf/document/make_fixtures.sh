#!/bin/bash
# Makes the document-layer fixtures: page trees, a linearized copy, a bad
# linearization dictionary, a looping page tree and a DSS with an OpenSSL
# certificate, CRL and OCSP response. Needs openssl, qpdf and python3-pikepdf.
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A CA, one certificate, a CRL from `openssl ca -gencrl` and an OCSP answer.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$work/ca.key" \
  -out "$work/ca.pem" -subj "/C=SK/O=Ovik Test/CN=DSS Test CA" -days 7300 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$work/ee.key" \
  -out "$work/ee.csr" -subj "/C=SK/CN=DSS Signer" 2>/dev/null
openssl x509 -req -in "$work/ee.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" -set_serial 0x1234 \
  -days 7000 -out "$work/ee.pem" 2>/dev/null
mkdir -p "$work/db"
: > "$work/db/index.txt"
echo 01 > "$work/db/crlnumber"
cat > "$work/ca.cnf" <<CNF
[ca]
default_ca = dss
[dss]
database = $work/db/index.txt
crlnumber = $work/db/crlnumber
default_md = sha256
default_crl_days = 3650
CNF
openssl ca -config "$work/ca.cnf" -gencrl -keyfile "$work/ca.key" -cert "$work/ca.pem" \
  -out "$work/ca.crl.pem" 2>/dev/null
openssl crl -in "$work/ca.crl.pem" -outform DER -out dss_crl.der
printf 'V\t460101000000Z\t\t1234\tunknown\t/C=SK/CN=DSS Signer\n' > "$work/ocsp_index.txt"
openssl ocsp -issuer "$work/ca.pem" -cert "$work/ee.pem" -no_nonce -reqout "$work/req.der" 2>/dev/null
openssl ocsp -index "$work/ocsp_index.txt" -rsigner "$work/ca.pem" -rkey "$work/ca.key" -CA "$work/ca.pem" \
  -reqin "$work/req.der" -respout dss_ocsp.der -ndays 3650 2>/dev/null
openssl x509 -in "$work/ee.pem" -outform DER -out dss_cert.der

/usr/bin/python3 make_fixtures.py
qpdf --linearize --static-id pages.pdf linearized.pdf
# The same file with its linearization dictionary's /H renamed: offsets stay.
/usr/bin/python3 - <<'PY'
data = open("linearized.pdf", "rb").read()
head = data[:1024]
at = head.index(b"/Linearized")
start = head.rindex(b"<<", 0, at)
h = head.index(b"/H ", start)
open("linearized_no_h.pdf", "wb").write(data[:h] + b"/X " + data[h + 3:])
PY
# Encrypted copies, with and without object streams.
qpdf --static-id --object-streams=generate --encrypt user owner 128 --use-aes=y -- pages.pdf encrypted_objstm.pdf
qpdf --static-id --object-streams=disable --encrypt user owner 128 --use-aes=y -- pages.pdf encrypted.pdf
