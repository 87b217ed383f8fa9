#!/bin/bash
# Makes CRLs signed by `openssl ca -gencrl` with RSA (PKCS#1 v1.5 and PSS),
# ECDSA, DSA and Ed25519 issuers: signed_KIND_ca.der and signed_KIND.crl,
# each listing serial 81 as keyCompromise.
# Usage: make_signed_crls.sh OUTDIR
set -euo pipefail
out=$(realpath "${1:-.}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
cat > ca.cnf <<'CNF'
[ca]
default_ca = x
[x]
database = index.txt
crlnumber = crlnumber
default_md = sha256
default_crl_days = 30
[ext]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
CNF
make() {  # KIND KEYGEN-ARGS... -- SIGOPTS...
  local kind=$1
  shift
  local keygen=() sigopts=()
  while [ "$1" != "--" ]; do keygen+=("$1"); shift; done
  shift
  sigopts=("$@")
  printf 'R\t301231000000Z\t240101000000Z,keyCompromise\t81\tunknown\t/CN=Leaf\n' > index.txt
  echo 05 > crlnumber
  openssl genpkey "${keygen[@]}" -out "$kind.key" 2>/dev/null
  openssl req -x509 -new -key "$kind.key" -subj "/O=Ovik Test/CN=$kind CA" -days 3650 -config ca.cnf \
    -extensions ext -outform DER -out "$out/signed_${kind}_ca.der"
  openssl x509 -inform DER -in "$out/signed_${kind}_ca.der" -out "$kind.pem"
  openssl ca -config ca.cnf -gencrl -keyfile "$kind.key" -cert "$kind.pem" -out "$kind.crl.pem" "${sigopts[@]}" 2>/dev/null
  openssl crl -in "$kind.crl.pem" -outform DER -out "$out/signed_${kind}.crl"
}
openssl genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:2048 -out dsa.param 2>/dev/null
make rsa -algorithm RSA -pkeyopt rsa_keygen_bits:2048 --
make rsapss -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -- -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:32
make ecdsa -algorithm EC -pkeyopt ec_paramgen_curve:P-384 -- -md sha384
make dsa -paramfile dsa.param --
make ed25519 -algorithm ED25519 -- -md default
