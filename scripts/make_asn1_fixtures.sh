#!/bin/bash
# Makes the BER/DER fixtures of tests/data/asn1 with openssl: a self-signed
# EC certificate and a streamed (indefinite-length BER) CMS signed message.
# The signing key is thrown away. Usage: scripts/make_asn1_fixtures.sh
set -euo pipefail
out="$(cd "$(dirname "$0")/.." && pwd)/tests/data/asn1"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$out"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 3650 \
  -subj "/C=SK/O=Ovik test/CN=ASN.1 fixture" -keyout "$tmp/key.pem" -out "$tmp/cert.pem" 2>/dev/null
openssl x509 -in "$tmp/cert.pem" -outform DER -out "$out/cert_ec.der"
head -c 3000 /dev/zero | tr '\0' 'x' > "$tmp/content.txt"
openssl cms -sign -stream -outform DER -in "$tmp/content.txt" -signer "$tmp/cert.pem" \
  -inkey "$tmp/key.pem" -out "$out/cms_stream.ber"
# Copies as fuzz seeds.
seeds="$(dirname "$out")/../../fuzz/corpus/asn1_tree_fuzz"
mkdir -p "$seeds"
cp "$out/cert_ec.der" "$out/cms_stream.ber" "$seeds/"
