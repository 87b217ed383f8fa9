#!/bin/sh
# OCSP answers "good" for the self-signed server certificates of make_certs.sh,
# each signed by the certificate it is about, valid for 100 years.
set -e
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for stem in server_rsa server_ec; do
  serial=$(openssl x509 -in $stem.pem -noout -serial | cut -d= -f2)
  subject=$(openssl x509 -in $stem.pem -noout -subject -nameopt compat | sed 's/^subject=//')
  printf 'V\t21260101000000Z\t\t%s\tunknown\t%s\n' "$serial" "$subject" > "$tmp/index.txt"
  openssl ocsp -issuer $stem.pem -cert $stem.pem -no_nonce -reqout "$tmp/req.der"
  openssl ocsp -index "$tmp/index.txt" -CA $stem.pem -rsigner $stem.pem -rkey $stem.key -reqin "$tmp/req.der" \
    -ndays 36500 -respout ${stem}_ocsp.der > /dev/null
done
