#!/bin/bash
# Makes the signed-PDF fixtures: keys and certificates with openssl, three
# signatures by pdfsig (poppler) through an NSS database, one by mutool
# (mupdf-tools) into an existing field, and hand-built
# signatures (make_signed.py: pikepdf for the file, openssl for the CMS).
# Run from this folder; needs openssl, pdfsig, certutil, pk12util, mutool and
# /usr/bin/python3 with pikepdf.
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 7300 -subj "/CN=Ovik Test CA/O=Ovik" \
  -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
openssl req -newkey rsa:2048 -nodes -keyout signer.key -out "$work/signer.csr" -subj "/CN=Ovik Signer/O=Ovik/C=SK" 2>/dev/null
openssl x509 -req -in "$work/signer.csr" -CA ca.pem -CAkey ca.key -CAcreateserial -out signer.pem -days 7300 \
  -extfile <(printf 'keyUsage=critical,digitalSignature,nonRepudiation\nextendedKeyUsage=emailProtection\n') 2>/dev/null
openssl pkcs12 -export -inkey signer.key -in signer.pem -certfile ca.pem -out signer.p12 -passout pass:test \
  -name signer -keypbe AES-256-CBC -certpbe AES-256-CBC -macalg sha256
rm -f ca.srl
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ec_signer.key -out ec_signer.pem \
  -days 7300 -subj "/CN=Ovik EC Signer/O=Ovik/OU=Signing/L=Bratislava/ST=BA" 2>/dev/null

/usr/bin/python3 make_signed.py base

certutil -N -d "sql:$work" --empty-password
certutil -A -d "sql:$work" -n ca -t "CT,C,C" -i ca.pem
pk12util -i signer.p12 -d "sql:$work" -W test >/dev/null
pdfsig -nssdir "sql:$work" -nick signer -add-signature -new-signature-field-name Sig1 -reason "First" \
  base.pdf pdfsig_once.pdf
pdfsig -nssdir "sql:$work" -nick signer -add-signature -new-signature-field-name Sig2 -reason "Second" \
  pdfsig_once.pdf pdfsig_twice.pdf

/usr/bin/python3 make_signed.py base_field
pdfsig -nssdir "sql:$work" -nick signer -sign Approval -reason "Field" base_field.pdf pdfsig_field.pdf
# mutool signs the field by its object number.
mutool sign -s signer.p12 -P test -o mutool.pdf base_field.pdf \
  "$(/usr/bin/python3 -c 'import pikepdf; print(pikepdf.open("base_field.pdf").Root.AcroForm.Fields[0].objgen[0])')"

/usr/bin/python3 make_signed.py signed
rm -f base.pdf base_field.pdf ca.key
