#!/bin/bash
# Makes a PKI for validating an archived signature after its signer's
# certificate has expired (run from anywhere; writes beside this script):
# root.pem (a CA valid for a century), tsa.pem/tsa.key (a time-stamp
# authority under it, also valid for a century) and signer.pem/signer.key
# (valid for ten years), all P-256, with tsa.cnf for `openssl ts -reply`.
set -euo pipefail
cd "$(dirname "$0")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cat > "$work/ext.cnf" <<'CNF'
[req]
distinguished_name=dn
[dn]
[root]
basicConstraints=critical,CA:true
keyUsage=critical,keyCertSign,cRLSign
subjectKeyIdentifier=hash
[tsa]
basicConstraints=CA:false
extendedKeyUsage=critical,timeStamping
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid
[signer]
basicConstraints=CA:false
keyUsage=critical,digitalSignature,nonRepudiation
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid
CNF
for k in root tsa signer; do openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$work/$k.key" 2>/dev/null; done
openssl req -x509 -new -key "$work/root.key" -subj "/C=SK/O=Ovik/CN=Ovik Long-Term Root" -days 36500 \
  -set_serial 1 -config "$work/ext.cnf" -extensions root -out root.pem
issue() {
  openssl req -new -key "$work/$1.key" -subj "$2" -config "$work/ext.cnf" -out "$work/$1.csr"
  openssl x509 -req -in "$work/$1.csr" -CA root.pem -CAkey "$work/root.key" -set_serial "$3" -days "$4" \
    -extfile "$work/ext.cnf" -extensions "$1" -out "$1.pem" 2>/dev/null
}
issue tsa "/C=SK/O=Ovik/CN=Ovik Long-Term TSA" 2 36500
issue signer "/C=SK/O=Ovik/CN=Short-Lived Signer" 3 3650
cp "$work/tsa.key" tsa.key
cp "$work/signer.key" signer.key
cat > tsa.cnf <<'CNF'
[tsa]
default_tsa=t
[t]
serial=$ENV::TSA_SERIAL
signer_cert=tsa.pem
signer_key=tsa.key
signer_digest=sha256
default_policy=1.2.3.4.1
digests=sha256
ess_cert_id_alg=sha256
accuracy=secs:1
ordering=no
tsa_name=no
ess_cert_id_chain=no
CNF
