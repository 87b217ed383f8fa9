#!/bin/sh
# Makes the certificates the façade cross-checks read (openssl 3): one per
# key type and extension family, named fc_*.pem.
set -e
cd "$(dirname "$0")"
cat > fc.cnf <<'CNF'
[req]
distinguished_name = dn
prompt = no
[dn]
CN = Facade Check
O = Ovik
[rsa]
keyUsage = critical,digitalSignature,nonRepudiation
subjectKeyIdentifier = hash
[ca]
basicConstraints = critical,CA:TRUE,pathlen:2
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[san]
subjectAltName = DNS:a.example.test,IP:192.0.2.44,URI:https://example.test/p
crlDistributionPoints = URI:http://crl.example.test/c.crl
authorityInfoAccess = OCSP;URI:http://ocsp.example.test/o
certificatePolicies = 1.3.6.1.4.1.99999.1
authorityKeyIdentifier = keyid
# QcCompliance, then QcCompliance with QcSSCD.
[qc]
keyUsage = critical,nonRepudiation
1.3.6.1.5.5.7.1.3 = DER:300A3008060604008E460101
[qcsscd]
keyUsage = critical,nonRepudiation
1.3.6.1.5.5.7.1.3 = DER:30143008060604008E4601013008060604008E460104
[tsa]
extendedKeyUsage = critical,timeStamping
keyUsage = critical,digitalSignature
CNF
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out fc_rsa.key 2>/dev/null
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out fc_ec.key
openssl genpkey -algorithm ED25519 -out fc_ed.key
self() { # KEY SECTION SERIAL OUT
  openssl req -x509 -new -key "$1" -config fc.cnf -extensions "$2" -days 400 -set_serial "$3" -out "$4"
}
self fc_rsa.key rsa 0x0A1B2C fc_rsa.pem
self fc_ec.key ca 0x00C0FFEE fc_ca.pem
self fc_ed.key tsa 77 fc_tsa.pem
# Issued by the CA above, so neither self-signed nor self-issued.
issued() { # KEY SECTION SERIAL OUT CN
  openssl req -new -key "$1" -subj "/CN=$5/O=Ovik" |
    openssl x509 -req -CA fc_ca.pem -CAkey fc_ec.key -extfile fc.cnf -extensions "$2" -days 300 \
      -set_serial "$3" -out "$4" 2>/dev/null
}
issued fc_rsa.key san 0x8001 fc_san.pem "SAN Leaf"
issued fc_ed.key qc 0x8002 fc_qc.pem "QC Leaf"
issued fc_ec.key qcsscd 0x8003 fc_qcsscd.pem "QC SSCD Leaf"
rm -f fc.cnf fc_rsa.key fc_ec.key fc_ed.key
