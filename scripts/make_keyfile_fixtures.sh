#!/bin/bash
# Makes the key-file fixtures of tests/data/crypto/keyfile with openssl:
# one RSA, DSA and EC key, each in the forms the key-file readers take, and
# the public key openssl prints for each. Password of every encrypted file:
# "pw", except rsa_trad_sifra.pem ("Šifra" as UTF-8).
set -euo pipefail
out=${1:-$(dirname "$0")/../tests/data/crypto/keyfile}
mkdir -p "$out"
cd "$out"
legacy="-provider legacy -provider default"

openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out rsa_plain.pem
openssl genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:1024 -pkeyopt dsa_paramgen_q_bits:160 \
  -out dsa_params.pem
openssl genpkey -paramfile dsa_params.pem -out dsa_plain.pem
rm dsa_params.pem
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out ec_plain.pem

for k in rsa dsa ec; do
  openssl pkey -in ${k}_plain.pem -pubout -outform DER -out ${k}_pub.der
done

openssl pkcs8 -topk8 -in rsa_plain.pem -passout pass:pw -v2 des3 -v2prf hmacWithSHA1 -out rsa_des3_sha1.pem
openssl pkcs8 -topk8 -in rsa_plain.pem -passout pass:pw -v2 aes-256-cbc -v2prf hmacWithSHA256 \
  -out rsa_aes256_sha256.pem
openssl pkcs8 -topk8 -in rsa_plain.pem -passout pass:pw -v2 aes-256-cbc -v2prf hmacWithSHA512 \
  -out rsa_aes256_sha512.pem
openssl pkcs8 -topk8 -in rsa_plain.pem -passout pass:pw -v2 aes-128-cbc -v2prf hmacWithSHA256 -outform DER \
  -out rsa_aes128_sha256.der
openssl pkcs8 -topk8 -in rsa_plain.pem -passout pass:pw -v1 PBE-SHA1-RC2-64 $legacy -out rsa_pbe_sha1_rc2.pem
openssl pkcs8 -topk8 -in rsa_plain.pem -passout pass:pw -v1 PBE-MD5-DES $legacy -out rsa_pbe_md5_des.pem
openssl pkcs8 -topk8 -in rsa_plain.pem -nocrypt -outform DER -out rsa_pkcs8.der
openssl rsa -in rsa_plain.pem -traditional -des3 -passout pass:pw -out rsa_trad_des3.pem
openssl rsa -in rsa_plain.pem -traditional -aes256 -passout pass:pw -out rsa_trad_aes256.pem
openssl rsa -in rsa_plain.pem -traditional -aes128 -passout pass:Šifra -out rsa_trad_sifra.pem
openssl rsa -in rsa_plain.pem -traditional -out rsa_trad_plain.pem
openssl rsa -in rsa_plain.pem -outform MS\ PRIVATEKEYBLOB -out rsa_blob.bin
openssl dsa -in dsa_plain.pem -outform MS\ PRIVATEKEYBLOB -out dsa_blob.bin
openssl dsa -in dsa_plain.pem -des3 -passout pass:pw -out dsa_trad_des3.pem
openssl pkcs8 -topk8 -in dsa_plain.pem -passout pass:pw -v2 aes-256-cbc -out dsa_aes256.pem
openssl ec -in ec_plain.pem -aes256 -passout pass:pw -out ec_trad_aes256.pem
openssl pkcs8 -topk8 -in ec_plain.pem -passout pass:pw -v2 aes-192-cbc -out ec_aes192.pem
