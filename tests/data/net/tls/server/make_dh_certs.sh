#!/bin/sh
# Static Diffie-Hellman certificates: one X9.42 key on ffdhe2048, certified
# by the RSA certificate (DH_RSA suites) and by the DSA one (DH_DSS suites).
set -e
cd "$(dirname "$0")"
openssl genpkey -genparam -algorithm DHX -pkeyopt dh_param:ffdhe2048 -out dh.param
openssl genpkey -paramfile dh.param -out server_dh_rsa.key
rm dh.param
cp server_dh_rsa.key server_dh_dss.key
openssl pkey -in server_dh_rsa.key -pubout -out dh.pub
openssl req -new -key server_rsa.key -subj /CN=localhost |
  openssl x509 -req -CA server_rsa.pem -CAkey server_rsa.key -force_pubkey dh.pub -set_serial 3 -days 36500 \
    -sha256 -out server_dh_rsa.pem
openssl req -new -key server_dsa.key -subj /CN=localhost |
  openssl x509 -req -CA server_dsa.pem -CAkey server_dsa.key -force_pubkey dh.pub -set_serial 4 -days 36500 \
    -sha256 -out server_dh_dss.pem
rm dh.pub
# A key on the RFC 5114 2048-bit group (not a safe prime), RSA-certified.
openssl genpkey -genparam -algorithm DHX -pkeyopt dh_rfc5114:2 -out dh.param
openssl genpkey -paramfile dh.param -out server_dh_5114.key
openssl pkey -in server_dh_5114.key -pubout -out dh.pub
openssl req -new -key server_rsa.key -subj /CN=localhost |
  openssl x509 -req -CA server_rsa.pem -CAkey server_rsa.key -force_pubkey dh.pub -set_serial 5 -days 36500 \
    -sha256 -out server_dh_5114.pem
rm dh.param dh.pub
