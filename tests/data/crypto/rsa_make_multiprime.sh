#!/bin/sh
# Makes the multi-prime RSA fixtures (PKCS#1 RSAPrivateKey version 1 with
# otherPrimeInfos) with openssl. Run from this folder; rerunning replaces them.
set -e
# Three primes at 1024 bits, four at 4096 bits (openssl's limits per size).
openssl genrsa -traditional -primes 3 -out /tmp/rsa_mp_fx.pem 1024 2>/dev/null
openssl rsa -traditional -in /tmp/rsa_mp_fx.pem -outform DER -out rsa_3prime_1024.der 2>/dev/null
openssl genrsa -traditional -primes 4 -out /tmp/rsa_mp_fx.pem 4096 2>/dev/null
openssl rsa -traditional -in /tmp/rsa_mp_fx.pem -outform DER -out rsa_4prime_4096.der 2>/dev/null
rm -f /tmp/rsa_mp_fx.pem
