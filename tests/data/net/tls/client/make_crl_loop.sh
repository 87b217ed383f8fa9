#!/bin/bash
# A P-256 root and a leaf it issued whose only CRL distribution point is
# https://crl.loop.test/root.crl: validating the leaf means fetching that
# CRL over TLS from a server presenting the same leaf. Writes
# crl_loop_root.der and crl_loop_leaf.der.
set -e
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$work/root.key" \
  -out "$work/root.pem" -days 36500 -subj /CN=crl.loop.test-root >/dev/null 2>&1
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$work/leaf.key" -out "$work/leaf.csr" \
  -subj /CN=crl.loop.test >/dev/null 2>&1
printf 'subjectAltName=DNS:crl.loop.test\nkeyUsage=digitalSignature\nextendedKeyUsage=serverAuth\ncrlDistributionPoints=URI:https://crl.loop.test/root.crl\n' >"$work/ext"
openssl x509 -req -in "$work/leaf.csr" -CA "$work/root.pem" -CAkey "$work/root.key" -CAcreateserial \
  -days 36500 -extfile "$work/ext" -out "$work/leaf.pem" >/dev/null 2>&1
openssl x509 -in "$work/root.pem" -outform DER -out crl_loop_root.der
openssl x509 -in "$work/leaf.pem" -outform DER -out crl_loop_leaf.der
