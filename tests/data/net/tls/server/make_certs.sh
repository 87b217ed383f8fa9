#!/bin/sh
# Server certificates of the handshake tests: RSA-2048, P-256 and DSA-2048,
# self-signed, and the P-256 key certified by the RSA one.
set -e
cd "$(dirname "$0")"
openssl req -x509 -newkey rsa:2048 -nodes -keyout server_rsa.key -out server_rsa.pem -subj /CN=localhost -days 36500
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout server_ec.key -out server_ec.pem \
  -subj /CN=localhost -days 36500
# DSA-2048 (q of 256 bits) for the DHE_DSS suites.
openssl genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:2048 -pkeyopt dsa_paramgen_q_bits:256 \
  -out dsa.param
openssl genpkey -paramfile dsa.param -out server_dsa.key
rm dsa.param
openssl req -x509 -key server_dsa.key -out server_dsa.pem -subj /CN=localhost -days 36500 -sha256
# The P-256 key again, certified by the RSA certificate, for ECDH_RSA.
cp server_ec.key server_ecdh_rsa.key
openssl req -new -key server_ecdh_rsa.key -subj /CN=localhost |
  openssl x509 -req -CA server_rsa.pem -CAkey server_rsa.key -set_serial 2 -days 36500 -sha256 -out server_ecdh_rsa.pem
