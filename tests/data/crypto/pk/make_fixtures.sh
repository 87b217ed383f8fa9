#!/bin/sh
# Makes the public-key fixtures with the openssl command line.
set -e
cd "$(dirname "$0")"
openssl genrsa -out rsa_2048.pem 2048
openssl pkcs8 -topk8 -v2 des3 -in rsa_2048.pem -passout pass:secret -out rsa_2048_des3.p8.pem
openssl rsa -in rsa_2048.pem -pubout -out rsa_2048_pub.pem
openssl rsa -in rsa_2048.pem -noout -modulus | sed 's/^Modulus=//' > rsa_2048.modulus
rm rsa_2048.pem
# An RSASSA-PSS key bound to SHA-256, MGF1-SHA-256 and salt 32.
openssl genpkey -algorithm RSA-PSS -pkeyopt rsa_keygen_bits:2048 -pkeyopt rsa_pss_keygen_md:sha256 \
  -pkeyopt rsa_pss_keygen_mgf1_md:sha256 -pkeyopt rsa_pss_keygen_saltlen:32 -outform DER -out rsa_pss_sha256.p8.der
