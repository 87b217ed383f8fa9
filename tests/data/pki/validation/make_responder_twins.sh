#!/bin/sh
# make_responder_twins.sh OUTDIR: a CA (ca.pem) and, under the same name and
# key, the same CA certified again (ca_again.pem); a good and a revoked leaf
# (good.pem, revoked.pem) it issues; ca_good_resp.der and ca_revoked_resp.der,
# answers on them the CA signs with its key, naming it and carrying
# ca_again.pem; responder.pem, a responder the CA authorised, and
# responder_old.pem, its key under its name again, authorised as well but
# expired a day before the answers; old_*_resp.der, the responder's answers,
# carrying no certificate; noeku_*_resp.der, the responder's answers carrying
# noeku.pem, its key under its name certified by the CA without OCSP signing.
set -e
out=$(readlink -f "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
cat > ext.cnf <<'X'
[ca]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
[leaf]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature
[responder]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = OCSPSigning
X
key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1" 2>/dev/null; }
key ca.key
openssl req -new -key ca.key -subj "/O=Ovik Test/CN=Ovik Twins CA" -out ca.csr 2>/dev/null
openssl x509 -req -in ca.csr -signkey ca.key -set_serial 1 -days 365 -extfile ext.cnf -extensions ca \
  -out "$out/ca.pem" 2>/dev/null
openssl x509 -req -in ca.csr -signkey ca.key -set_serial 2 -days 400 -extfile ext.cnf -extensions ca \
  -out "$out/ca_again.pem" 2>/dev/null
n=16
for leaf in good revoked; do
  key "$leaf.key"
  openssl req -new -key "$leaf.key" -subj "/CN=$leaf.twins.ovik.test" -out "$leaf.csr" 2>/dev/null
  openssl x509 -req -in "$leaf.csr" -CA "$out/ca.pem" -CAkey ca.key -set_serial $n -days 30 \
    -extfile ext.cnf -extensions leaf -out "$out/$leaf.pem" 2>/dev/null
  n=$((n + 1))
done
key responder.key
openssl req -new -key responder.key -subj "/O=Ovik Test/CN=Ovik Twins Responder" -out responder.csr 2>/dev/null
openssl x509 -req -in responder.csr -CA "$out/ca.pem" -CAkey ca.key -set_serial 20 -days 30 \
  -extfile ext.cnf -extensions responder -out "$out/responder.pem" 2>/dev/null
openssl x509 -req -in responder.csr -CA "$out/ca.pem" -CAkey ca.key -set_serial 21 -days 30 \
  -extfile ext.cnf -extensions leaf -out "$out/noeku.pem" 2>/dev/null
# The expired one: issued by openssl ca with explicit dates.
: > cadb.txt
cat > ca.cnf <<X
[ca]
default_ca = twins
[twins]
database = cadb.txt
serial = serial
new_certs_dir = .
default_md = sha256
policy = any
unique_subject = no
[any]
commonName = supplied
X
echo 22 > serial
openssl ca -batch -config ca.cnf -keyfile ca.key -cert "$out/ca.pem" -in responder.csr \
  -startdate "$(date -u -d '-40 days' +%Y%m%d%H%M%SZ)" -enddate "$(date -u -d '-1 day' +%Y%m%d%H%M%SZ)" \
  -extfile ext.cnf -extensions responder -preserveDN -notext -out "$out/responder_old.pem" >/dev/null 2>&1
end=$(date -u -d "+30 days" +%y%m%d%H%M%SZ)
revoked=$(openssl x509 -in "$out/revoked.pem" -noout -serial | cut -d= -f2)
good=$(openssl x509 -in "$out/good.pem" -noout -serial | cut -d= -f2)
printf 'R\t%s\t%s,keyCompromise\t%s\tunknown\t/CN=revoked.twins.ovik.test\n' "$end" \
  "$(date -u -d '-1 hour' +%y%m%d%H%M%SZ)" "$revoked" > index.txt
printf 'V\t%s\t\t%s\tunknown\t/CN=good.twins.ovik.test\n' "$end" "$good" >> index.txt
for leaf in good revoked; do
  openssl ocsp -issuer "$out/ca.pem" -cert "$out/$leaf.pem" -no_nonce -reqout req.der 2>/dev/null
  openssl ocsp -index index.txt -CA "$out/ca.pem" -rsigner "$out/ca_again.pem" -rkey ca.key \
    -reqin req.der -respout "$out/ca_${leaf}_resp.der" -ndays 7 2>/dev/null
  openssl ocsp -index index.txt -CA "$out/ca.pem" -rsigner "$out/responder.pem" -rkey responder.key \
    -reqin req.der -resp_no_certs -respout "$out/old_${leaf}_resp.der" -ndays 7 2>/dev/null
  openssl ocsp -index index.txt -CA "$out/ca.pem" -rsigner "$out/noeku.pem" -rkey responder.key \
    -reqin req.der -respout "$out/noeku_${leaf}_resp.der" -ndays 7 2>/dev/null
done
