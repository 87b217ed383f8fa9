#!/bin/sh
# Makes the certificate fixtures with openssl: for every key kind a
# self-signed CA and a leaf it signed, the leaf's private key, and a few
# deliberately faulty certificates. Run from this directory; the outputs are
# committed, so this runs only when a fixture changes.
set -e
days=36500
subj() { echo "/C=DE/O=Ovik Test/CN=$1"; }

newkey() {  # kind file
  case $1 in
    rsa) openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$2" ;;
    rsapss) openssl genpkey -algorithm RSA-PSS -pkeyopt rsa_keygen_bits:2048 -out "$2" ;;
    dsa) openssl genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:2048 -out dsa_params.tmp
         openssl genpkey -paramfile dsa_params.tmp -out "$2"; rm -f dsa_params.tmp ;;
    p256) openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$2" ;;
    p384) openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-384 -out "$2" ;;
    p521) openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-521 -out "$2" ;;
    bp256) openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:brainpoolP256r1 -out "$2" ;;
    ed25519) openssl genpkey -algorithm ED25519 -out "$2" ;;
    ed448) openssl genpkey -algorithm ED448 -out "$2" ;;
  esac
}

cat > ext.tmp <<'X'
[req]
distinguished_name = dn
[dn]
[ca]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
[leaf]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[badnc]
basicConstraints = critical,CA:FALSE
2.5.29.30 = critical,DER:3003800101
X

serial=4096
for k in rsa rsapss dsa p256 p384 p521 bp256 ed25519 ed448; do
  serial=$((serial + 1))
  newkey $k ca_$k.key
  newkey $k leaf_$k.key
  openssl req -new -x509 -config ext.tmp -extensions ca -key ca_$k.key -subj "$(subj "CA $k")" \
    -days $days -set_serial $serial -out ca_$k.pem
  openssl req -new -config ext.tmp -key leaf_$k.key -subj "$(subj "Leaf $k")" -out leaf.csr
  openssl x509 -req -in leaf.csr -CA ca_$k.pem -CAkey ca_$k.key -set_serial 0x8001 -days $days \
    -extfile ext.tmp -extensions leaf -out leaf_$k.pem
done

# A leaf with a malformed critical name-constraints extension, properly signed.
openssl req -new -config ext.tmp -key leaf_rsa.key -subj "$(subj "Bad constraints")" -out leaf.csr
openssl x509 -req -in leaf.csr -CA ca_rsa.pem -CAkey ca_rsa.key -set_serial 7 -days $days \
  -extfile ext.tmp -extensions badnc -out leaf_badnc.pem
rm -f leaf.csr ext.tmp ca_*.key
