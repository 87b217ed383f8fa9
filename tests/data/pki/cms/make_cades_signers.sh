#!/bin/bash
# Makes an RSA-PSS and an ECDSA (P-256) signer under the CMS test CA
# (ca.pem, ca.key of make_fixtures.sh). Run from this folder; the outputs
# are committed.
set -euo pipefail
cd "$(dirname "$0")"
days=7300

signer() {  # name, serial, key options...
  local name=$1 serial=$2
  shift 2
  openssl genpkey "$@" -out "$name.key" 2>/dev/null
  openssl req -new -key "$name.key" -out "$name.csr" -subj "/C=AM/O=Ovik Test/CN=CAdES $name" 2>/dev/null
  openssl x509 -req -in "$name.csr" -CA ca.pem -CAkey ca.key -set_serial "$serial" -days $days \
    -out "$name.pem" -sha256 2>/dev/null
  rm -f "$name.csr"
}
signer pss_signer 0x5501 -algorithm RSA-PSS -pkeyopt rsa_keygen_bits:2048
signer ec_signer 0x5502 -algorithm EC -pkeyopt ec_paramgen_curve:P-256
