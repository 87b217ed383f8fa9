#!/bin/sh
# Server certificates of the handshake tests: RSA-2048 and P-256, self-signed.
set -e
cd "$(dirname "$0")"
openssl req -x509 -newkey rsa:2048 -nodes -keyout server_rsa.key -out server_rsa.pem -subj /CN=localhost -days 36500
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout server_ec.key -out server_ec.pem \
  -subj /CN=localhost -days 36500
