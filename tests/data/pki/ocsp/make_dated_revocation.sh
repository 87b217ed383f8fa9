#!/bin/sh
# make_dated_revocation.sh OUTDIR: a CA (ca.pem, ca.key) and a signer under
# it (leaf.pem, leaf.key, leaf.p12 with password "pw" and the CA inside)
# that names a CRL distribution point and an OCSP responder, and revocation
# data the CA signed, dated from the time the script runs; none of it lists
# the signer as revoked, so only its dates can refuse it:
#   fresh.ocsp.der   "good", thisUpdate an hour ago, nextUpdate in 10 days
#   stale.ocsp.der   "good", thisUpdate 20 days ago, nextUpdate 10 days ago
#   old.ocsp.der     "good", thisUpdate 40 days ago, no nextUpdate
#   future.ocsp.der  "good", thisUpdate in 10 days, nextUpdate in 20 days
#   fresh.crl        (DER) lastUpdate a day ago, nextUpdate in 10 days
#   expired.crl      (DER) lastUpdate 40 days ago, nextUpdate 10 days ago
set -e
out=$(readlink -f "$1")
here=$(dirname "$(readlink -f "$0")")
mkdir -p "$out"
cd "$out"
cat > ext.cnf <<'X'
[ca]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
[leaf]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature,nonRepudiation
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
crlDistributionPoints = URI:http://crl.ovik.test/ca.crl
authorityInfoAccess = OCSP;URI:http://ocsp.ovik.test/
X
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out ca.key 2>/dev/null
openssl req -new -x509 -key ca.key -subj "/O=Ovik Tests/CN=Ovik Dated Revocation CA" -days 3650 -set_serial 1 \
  -extensions ca -config ext.cnf -out ca.pem 2>/dev/null
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out leaf.key 2>/dev/null
openssl req -new -key leaf.key -subj "/O=Ovik Tests/CN=Ovik Dated Revocation Signer" -out leaf.csr 2>/dev/null
openssl x509 -req -in leaf.csr -CA ca.pem -CAkey ca.key -set_serial 0x44415445 -days 3000 -extfile ext.cnf \
  -extensions leaf -out leaf.pem 2>/dev/null
openssl pkcs12 -export -in leaf.pem -inkey leaf.key -certfile ca.pem -passout pass:pw -keypbe AES-256-CBC \
  -certpbe AES-256-CBC -macalg sha256 -out leaf.p12
answer() {  # out this_days next_days
  /usr/bin/python3 "$here/make_dated_answer.py" leaf.pem ca.pem ca.pem ca.key "$2" "$3" "$1"
}
answer fresh.ocsp.der -0.04 10
answer stale.ocsp.der -20 -10
answer old.ocsp.der -40 none
answer future.ocsp.der 10 20
: > index.txt
echo 01 > crlnumber
cat > ca.cnf <<'X'
[ca]
default_ca = test
[test]
database = index.txt
crlnumber = crlnumber
default_md = sha256
X
crl() {  # out last next
  openssl ca -batch -config ca.cnf -gencrl -keyfile ca.key -cert ca.pem \
    -crl_lastupdate "$(date -u -d "$2" +%Y%m%d%H%M%SZ)" -crl_nextupdate "$(date -u -d "$3" +%Y%m%d%H%M%SZ)" \
    -out crl.pem 2>/dev/null
  openssl crl -in crl.pem -outform DER -out "$1"
}
crl fresh.crl '1 day ago' '10 days'
crl expired.crl '40 days ago' '10 days ago'
rm -f leaf.csr crl.pem ext.cnf ca.cnf index.txt* crlnumber*
