#!/bin/sh
# make_dated_revocation.sh OUTDIR [OCSP_URL [CRL_URL]]: a CA (ca.pem,
# ca.key) and a signer under it (leaf.pem, leaf.key, leaf.p12 with password
# "pw" and the CA inside) that names a CRL distribution point (CRL_URL, by
# default http://crl.ovik.test/ca.crl) and an OCSP responder (OCSP_URL, by
# default http://ocsp.ovik.test/), and revocation data the CA signed, dated
# from the time the script runs. Those that do not list the signer as
# revoked can be refused by their dates alone:
#   fresh.ocsp.der   "good", thisUpdate an hour ago, nextUpdate in 10 days
#   stale.ocsp.der   "good", thisUpdate 20 days ago, nextUpdate 10 days ago
#   old.ocsp.der     "good", thisUpdate 40 days ago, no nextUpdate
#   future.ocsp.der  "good", thisUpdate in 10 days, nextUpdate in 20 days
#   recent.ocsp.der  "good", thisUpdate 2 days ago, nextUpdate in 10 days
#   revoked.ocsp.der "revoked" a day ago, thisUpdate an hour ago, nextUpdate
#                    in 10 days
#   unknown.ocsp.der "unknown", thisUpdate an hour ago, nextUpdate in 10 days
#   ahead.ocsp.der   "revoked" a day ahead, thisUpdate an hour ago,
#                    nextUpdate in 10 days
#   fresh.crl        (DER) lastUpdate a day ago, nextUpdate in 10 days
#   expired.crl      (DER) lastUpdate 40 days ago, nextUpdate 10 days ago
#   future.crl       (DER) lastUpdate in 10 days, nextUpdate in 20 days
#   ahead.crl        (DER) lastUpdate a day ago, nextUpdate in 10 days,
#                    listing the signer revoked a day ahead
set -e
out=$(readlink -f "$1")
here=$(dirname "$(readlink -f "$0")")
mkdir -p "$out"
ocsp_url=${2:-http://ocsp.ovik.test/}
crl_url=${3:-http://crl.ovik.test/ca.crl}
cd "$out"
cat > ext.cnf <<X
[ca]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
[leaf]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature,nonRepudiation
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
crlDistributionPoints = URI:$crl_url
authorityInfoAccess = OCSP;URI:$ocsp_url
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
answer() {  # out this_days next_days [status]
  /usr/bin/python3 "$here/make_dated_answer.py" leaf.pem ca.pem ca.pem ca.key "$2" "$3" "$1" $4
}
answer fresh.ocsp.der -0.04 10
answer stale.ocsp.der -20 -10
answer old.ocsp.der -40 none
answer future.ocsp.der 10 20
answer recent.ocsp.der -2 10
answer revoked.ocsp.der -0.04 10 revoked:-1
answer unknown.ocsp.der -0.04 10 unknown
answer ahead.ocsp.der -0.04 10 revoked:1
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
crl future.crl '10 days' '20 days'
printf 'R\t340101000000Z\t%s\t44415445\tunknown\t/O=Ovik Tests/CN=Ovik Dated Revocation Signer\n' \
  "$(date -u -d '1 day' +%y%m%d%H%M%SZ)" > index.txt
crl ahead.crl '1 day ago' '10 days'
rm -f leaf.csr crl.pem ext.cnf ca.cnf index.txt* crlnumber*
