#!/bin/sh
# Makes the ASiC test keys: a CA and a signer it issued (RSA 2048, ten years).
set -e
cd "$(dirname "$0")"
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 3650 \
  -subj "/CN=Ovik ASiC Test CA" -addext "basicConstraints=critical,CA:TRUE" \
  -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -keyout signer.key -out signer.csr -subj "/CN=Ovik ASiC Signer" 2>/dev/null
printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature,nonRepudiation\n' > signer.ext
openssl x509 -req -in signer.csr -CA ca.pem -CAkey ca.key -set_serial 0x5A01 -days 3650 \
  -extfile signer.ext -out signer.pem 2>/dev/null
rm -f signer.csr signer.ext
