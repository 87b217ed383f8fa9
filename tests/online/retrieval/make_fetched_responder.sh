#!/bin/sh
# make_fetched_responder.sh DIR PORT: in DIR, a CA (fr_ca.pem), a responder
# it authorised (fr_responder.pem), fr_lookalike.pem, a self-signed
# certificate under the responder's name with another key, and a good and a
# revoked leaf (fr_good.pem, fr_revoked.pem) whose OCSP location is
# http://127.0.0.1:PORT/fr_LEAF_resp.der; fr_LEAF_resp.der, the responder's
# answers, carrying no certificate; fr_forged_resp.der, an answer the
# look-alike signs calling the revoked leaf good, carrying no certificate.
set -e
out=$(readlink -f "$1")
port=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
cat > ext.cnf <<X
[ca]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
[responder]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = OCSPSigning
[good]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature
authorityInfoAccess = OCSP;URI:http://127.0.0.1:$port/fr_good_resp.der?type=application/ocsp-response
[revoked]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature
authorityInfoAccess = OCSP;URI:http://127.0.0.1:$port/fr_revoked_resp.der?type=application/ocsp-response
X
key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1" 2>/dev/null; }
key ca.key
openssl req -new -x509 -key ca.key -subj "/O=Ovik Test/CN=Fetched Responder CA" -days 365 -set_serial 1 \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
  -out "$out/fr_ca.pem" 2>/dev/null
n=16
for leaf in good revoked; do
  key "$leaf.key"
  openssl req -new -key "$leaf.key" -subj "/CN=$leaf.fetched.ovik.test" -out "$leaf.csr" 2>/dev/null
  openssl x509 -req -in "$leaf.csr" -CA "$out/fr_ca.pem" -CAkey ca.key -set_serial $n -days 30 \
    -extfile ext.cnf -extensions "$leaf" -out "$out/fr_$leaf.pem" 2>/dev/null
  n=$((n + 1))
done
key responder.key
openssl req -new -key responder.key -subj "/O=Ovik Test/CN=Fetched Responder" -out responder.csr 2>/dev/null
openssl x509 -req -in responder.csr -CA "$out/fr_ca.pem" -CAkey ca.key -set_serial 20 -days 30 \
  -extfile ext.cnf -extensions responder -out "$out/fr_responder.pem" 2>/dev/null
key lookalike.key
openssl req -new -x509 -key lookalike.key -subj "/O=Ovik Test/CN=Fetched Responder" -days 30 -set_serial 21 \
  -out "$out/fr_lookalike.pem" 2>/dev/null
end=$(date -u -d "+30 days" +%y%m%d%H%M%SZ)
revoked=$(openssl x509 -in "$out/fr_revoked.pem" -noout -serial | cut -d= -f2)
good=$(openssl x509 -in "$out/fr_good.pem" -noout -serial | cut -d= -f2)
printf 'R\t%s\t%s,keyCompromise\t%s\tunknown\t/CN=revoked.fetched.ovik.test\n' "$end" \
  "$(date -u -d '-1 hour' +%y%m%d%H%M%SZ)" "$revoked" > index.txt
printf 'V\t%s\t\t%s\tunknown\t/CN=good.fetched.ovik.test\n' "$end" "$good" >> index.txt
printf 'V\t%s\t\t%s\tunknown\t/CN=revoked.fetched.ovik.test\n' "$end" "$revoked" > forged.txt
for leaf in good revoked; do
  openssl ocsp -issuer "$out/fr_ca.pem" -cert "$out/fr_$leaf.pem" -no_nonce -reqout req.der 2>/dev/null
  openssl ocsp -index index.txt -CA "$out/fr_ca.pem" -rsigner "$out/fr_responder.pem" -rkey responder.key \
    -reqin req.der -resp_no_certs -respout "$out/fr_${leaf}_resp.der" -ndays 7 2>/dev/null
done
openssl ocsp -index forged.txt -CA "$out/fr_ca.pem" -rsigner "$out/fr_lookalike.pem" -rkey lookalike.key \
  -reqin req.der -resp_no_certs -respout "$out/fr_forged_resp.der" -ndays 7 2>/dev/null
