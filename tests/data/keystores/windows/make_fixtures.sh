#!/bin/sh
# Makes the certificates of the Windows-store tests: two self-signed P-256
# certificates stored as DER (a.der, b.der) and a CA bundle of two others
# (bundle.pem), as a distribution ships it.
set -e
cd "$(dirname "$0")"
for n in a b c d; do
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout /dev/null \
    -subj "/CN=Store test $n" -days 3650 -outform PEM -out "$n.pem" 2>/dev/null
done
openssl x509 -in a.pem -outform DER -out a.der
openssl x509 -in b.pem -outform DER -out b.der
{ echo "# test bundle"; cat c.pem; echo; cat d.pem; } > bundle.pem
rm -f a.pem b.pem c.pem d.pem
