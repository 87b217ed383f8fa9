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
# The key with a self-signed certificate and a CA certificate in a PFX
# (password "pfx pass"), as a user would import it.
openssl req -x509 -key rsa.pem -subj "/CN=Store key test" -days 3650 -out rsa_cert.pem
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout /dev/null \
  -subj "/CN=Store key test CA" -days 3650 -out ca_cert.pem 2>/dev/null
openssl pkcs12 -export -inkey rsa.pem -in rsa_cert.pem -certfile ca_cert.pem -passout pass:'pfx pass' -out rsa.p12
openssl x509 -in rsa_cert.pem -outform DER -out rsa_cert.der
rm -f ca_cert.pem rsa_cert.pem
# A P-256 key with its certificate in a PFX (password "pfx pass").
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out ec.pem
openssl req -x509 -key ec.pem -subj "/CN=Store EC key test" -days 3650 -out ec_cert.pem
openssl pkcs12 -export -inkey ec.pem -in ec_cert.pem -passout pass:'pfx pass' -out ec.p12
openssl x509 -in ec_cert.pem -outform DER -out ec_cert.der
rm -f ec_cert.pem
# A DSA key of the size the DSS CSPs take (1024/160) as PEM and MSBLOB.
openssl genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:1024 -pkeyopt dsa_paramgen_q_bits:160 \
  -out dsa_params.pem 2>/dev/null
openssl genpkey -paramfile dsa_params.pem -out dsa.pem
openssl dsa -in dsa.pem -outform MSBLOB -out dsa.msblob 2>/dev/null
openssl dsa -in dsa.pem -pubout -outform MSBLOB -out dsa_pub.msblob 2>/dev/null
rm -f dsa_params.pem
# The DSA key with a certificate in a PFX (password "pfx pass").
openssl req -x509 -key dsa.pem -subj "/CN=Store DSA key test" -days 3650 -out dsa_cert.pem
openssl pkcs12 -export -inkey dsa.pem -in dsa_cert.pem -passout pass:'pfx pass' -out dsa.p12
rm -f dsa_cert.pem
