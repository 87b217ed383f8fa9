#!/bin/sh
# Certificates of the validation report tests: a root for the report's CA
# folder and a leaf whose common name is markup.
set -e
cd "$(dirname "$0")"
t=$(mktemp -d)
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$t/root.key" -out ca/root.pem -subj "/CN=Report Root" \
  -days 7300 -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign
openssl req -new -newkey rsa:2048 -nodes -keyout "$t/leaf.key" -out "$t/leaf.csr" -subj "/CN=<b>x<\/b>"
printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n' > "$t/ext"
openssl x509 -req -in "$t/leaf.csr" -CA ca/root.pem -CAkey "$t/root.key" -set_serial 0x000A -days 7000 \
  -extfile "$t/ext" -out markup_cn.pem
rm -rf "$t"
