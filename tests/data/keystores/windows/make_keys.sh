#!/bin/sh
# Makes the RSA fixtures of the CryptoAPI key tests with openssl: a 2048-bit
# key as PEM and as private and public MSBLOB, its PKCS#1 v1.5 SHA-256
# signature of "abc" and a PKCS#1 v1.5 encryption of "secret text" under it.
set -e
cd "$(dirname "$0")"
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out rsa.pem 2>/dev/null
openssl rsa -in rsa.pem -outform MSBLOB -out rsa.msblob 2>/dev/null
openssl rsa -in rsa.pem -pubout -outform MSBLOB -out rsa_pub.msblob 2>/dev/null
printf abc > abc.txt
openssl dgst -sha256 -sign rsa.pem -out abc_sha256.sig abc.txt
printf 'secret text' | openssl pkeyutl -encrypt -inkey rsa.pem -out secret.enc
rm -f abc.txt
# OAEP with SHA-256 and the label "abc" for the CNG decryption test.
printf 'oaep text' | openssl pkeyutl -encrypt -inkey rsa.pem -pkeyopt rsa_padding_mode:oaep \
  -pkeyopt rsa_oaep_md:sha256 -pkeyopt rsa_mgf1_md:sha256 -pkeyopt rsa_oaep_label:616263 -out oaep_sha256_abc.enc
