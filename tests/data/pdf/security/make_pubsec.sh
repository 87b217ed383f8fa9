#!/bin/bash
# A certificate-encrypted file made without Ovik: an RSA recipient (ee.pem,
# ee.key, ee.p12 with password "pw"), a 20-byte seed and P in CMS enveloped
# data from `openssl cms -encrypt`, and make_pubsec.py writing an
# adbe.pkcs7.s5 AES-256 file and its file key (pubsec_key.txt). Needs
# openssl and python3-cryptography.
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
openssl req -x509 -newkey rsa:2048 -nodes -keyout ee.key -out ee.pem \
  -subj "/C=SK/O=Ovik Test/CN=PDF Recipient" -days 7300 2>/dev/null
openssl pkcs12 -export -in ee.pem -inkey ee.key -out ee.p12 -passout pass:pw 2>/dev/null
# Seed, then P = -4 least significant byte first.
head -c 20 /dev/urandom > "$work/content"
printf '\xfc\xff\xff\xff' >> "$work/content"
openssl cms -encrypt -binary -aes256 -outform DER -in "$work/content" -out "$work/recipient.der" ee.pem
/usr/bin/python3 make_pubsec.py "$work/content" "$work/recipient.der"
