#!/bin/sh
# Makes the key fixtures of the Windows key tests with openssl: RSA keys of
# 1024 and 2048 bits and a 1024-bit DSA key (160-bit q) as traditional DER, and two
# uncompressed P-256 points, the second with an X below 2^248 (one leading
# zero byte).
set -e
cd "$(dirname "$0")"
openssl genrsa -traditional 1024 2>/dev/null | openssl rsa -traditional -outform DER -out rsa1024.der 2>/dev/null
openssl genrsa -traditional 2048 2>/dev/null | openssl rsa -traditional -outform DER -out rsa2048.der 2>/dev/null
# CryptoAPI's DSS keys have a 160-bit q, which openssl 3 no longer picks by itself.
openssl genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:1024 -pkeyopt dsa_paramgen_q_bits:160 \
  -out dsaparam.pem 2>/dev/null
openssl genpkey -paramfile dsaparam.pem 2>/dev/null | openssl dsa -outform DER -out dsa1024.der 2>/dev/null
rm -f dsaparam.pem
point() { openssl ec -in "$1" -pubout -conv_form uncompressed -outform DER 2>/dev/null | tail -c 65; }
openssl ecparam -name prime256v1 -genkey -noout -out p256.pem
point p256.pem > p256_point.bin
while :; do
  openssl ecparam -name prime256v1 -genkey -noout -out p256s.pem
  point p256s.pem > p256_short_x.bin
  [ "$(od -An -tx1 -j1 -N1 p256_short_x.bin | tr -d ' ')" = "00" ] && break
done
rm -f p256.pem p256s.pem
# The 1024-bit key as a private MSBLOB: a container key that belongs to no
# certificate of the store tests.
openssl rsa -inform DER -in rsa1024.der -outform MSBLOB -out rsa1024.msblob 2>/dev/null
