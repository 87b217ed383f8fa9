#!/bin/bash
# A small PKI for the retrieval tests, made in DIR with openssl: a root CA,
# an intermediate CA, two leaves under the intermediate (the second
# revoked), the intermediate's CRL (DER and PEM) and its OCSP index. The
# leaves point at http://127.0.0.1:PORT/ for the CRL, the issuer and OCSP
# (/ocsp). A TLS server certificate for 127.0.0.1 (srv.pem, chain in
# srvchain.pem) and a third leaf both name https://127.0.0.1:TLSPORT/ca.crl
# as their CRL: the server's own CRL lies behind itself. A fourth leaf names
# an issuer location that is not served (/missing.der).
# Usage: make_pki.sh DIR PORT TLSPORT
set -euo pipefail
dir=$1 port=$2 tlsport=$3
cd "$dir"
ec() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1" 2>/dev/null; }
ec root.key
openssl req -x509 -new -key root.key -out root.pem -days 3650 -subj "/O=Ovik Test/CN=Retrieval Root" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
ec ca.key
openssl req -new -key ca.key -out ca.csr -subj "/O=Ovik Test/CN=Retrieval CA" 2>/dev/null
cat > ca.ext <<EXT
basicConstraints=critical,CA:TRUE
keyUsage=critical,keyCertSign,cRLSign
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid
EXT
openssl x509 -req -in ca.csr -CA root.pem -CAkey root.key -set_serial 2 -days 3650 -extfile ca.ext -out ca.pem 2>/dev/null
openssl x509 -in ca.pem -outform DER -out ca.der
cat > leaf.ext <<EXT
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature
authorityKeyIdentifier=keyid
crlDistributionPoints=URI:http://127.0.0.1:$port/ca.crl
authorityInfoAccess=OCSP;URI:http://127.0.0.1:$port/ocsp,caIssuers;URI:http://127.0.0.1:$port/ca.der
EXT
for n in 1 2; do
  ec leaf$n.key
  openssl req -new -key leaf$n.key -out leaf$n.csr -subj "/O=Ovik Test/CN=Leaf $n" 2>/dev/null
  openssl x509 -req -in leaf$n.csr -CA ca.pem -CAkey ca.key -set_serial $((0x1000 + n)) -days 365 \
    -extfile leaf.ext -out leaf$n.pem 2>/dev/null
done
sed 's#/ca.der#/missing.der#' leaf.ext > leaf4.ext
ec leaf4.key
openssl req -new -key leaf4.key -out leaf4.csr -subj "/O=Ovik Test/CN=Leaf 4" 2>/dev/null
openssl x509 -req -in leaf4.csr -CA ca.pem -CAkey ca.key -set_serial $((0x1004)) -days 365 \
  -extfile leaf4.ext -out leaf4.pem 2>/dev/null
# The CA database: leaf 1 valid, leaf 2 revoked.
exp=$(openssl x509 -in leaf1.pem -noout -enddate | sed 's/notAfter=//' | xargs -I{} date -u -d "{}" +%y%m%d%H%M%SZ)
printf 'V\t%s\t\t1001\tunknown\t/O=Ovik Test/CN=Leaf 1\n' "$exp" > index.txt
printf 'R\t%s\t%s,keyCompromise\t1002\tunknown\t/O=Ovik Test/CN=Leaf 2\n' "$exp" "$(date -u +%y%m%d%H%M%SZ)" >> index.txt
echo 'unique_subject = no' > index.txt.attr
cat > ca.cnf <<CNF
[ ca ]
default_ca = d
[ d ]
database = index.txt
crlnumber = crlnumber
default_md = sha256
default_crl_days = 30
crl_extensions = crlext
[ crlext ]
authorityKeyIdentifier=keyid
CNF
echo 01 > crlnumber
openssl ca -config ca.cnf -gencrl -keyfile ca.key -cert ca.pem -out ca.crl.pem 2>/dev/null
openssl crl -in ca.crl.pem -outform DER -out ca.crl

cat > srv.ext <<EXT
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=serverAuth
subjectAltName=IP:127.0.0.1
authorityKeyIdentifier=keyid
crlDistributionPoints=URI:https://127.0.0.1:$tlsport/ca.crl
EXT
for n in srv leaf3; do
  ec $n.key
  openssl req -new -key $n.key -out $n.csr -subj "/O=Ovik Test/CN=$n" 2>/dev/null
  openssl x509 -req -in $n.csr -CA ca.pem -CAkey ca.key -set_serial $((0x2000 + ${#n})) -days 365 \
    -extfile srv.ext -out $n.pem 2>/dev/null
done
cat srv.pem ca.pem > srvchain.pem
