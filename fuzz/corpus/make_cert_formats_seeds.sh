#!/bin/sh
# Seeds of cert_formats_fuzz: a small EC certificate as DER, PEM with its
# key, a PKCS#7 bundle and a PFX, made with openssl. Run from anywhere;
# rewrites the seed folder next to this script.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
out="$here/cert_formats_fuzz"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
rm -rf "$out"
mkdir -p "$out"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout k.pem -out c.pem -subj /CN=S \
  -days 1 2>/dev/null
openssl x509 -in c.pem -outform DER -out "$out/cert.der"
cat c.pem k.pem > "$out/cert_key.pem"
openssl crl2pkcs7 -nocrl -certfile c.pem -outform DER -out "$out/bundle.p7b"
openssl pkcs12 -export -in c.pem -inkey k.pem -passout pass: -out "$out/empty_password.pfx"
# A Java key store without its 20-byte digest: the target appends its own.
keytool -importcert -noprompt -alias s -file c.pem -keystore s.jks -storetype JKS -storepass storepw >/dev/null 2>&1
size=$(wc -c < s.jks)
head -c $((size - 20)) s.jks > "$out/trusted_body.jks"
