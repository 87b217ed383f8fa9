#!/bin/bash
# Makes the CAdES fixtures with the openssl command line: a root, an
# intermediate, a good and a revoked signer (CRL distribution point and
# authority information access), the intermediate's CRL and signatures made
# by `openssl cms -sign -cades`. Fixed dates; the tests check at
# 2026-06-01 00:00:00 UTC (openssl -attime 1780272000). Run from this folder.
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
rm -f ./*.pem ./*.der ./*.crl ./*.key

cat > "$work/ext.cnf" <<'CNF'
[root]
basicConstraints=critical,CA:TRUE
keyUsage=critical,keyCertSign,cRLSign
subjectKeyIdentifier=hash
[int]
basicConstraints=critical,CA:TRUE,pathlen:0
keyUsage=critical,keyCertSign,cRLSign
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid:always
[leaf]
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature,nonRepudiation
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid:always
crlDistributionPoints=URI:http://crl.ovik.test/int.crl
authorityInfoAccess=caIssuers;URI:http://ca.ovik.test/int.cer
CNF

ca_db() {
  mkdir -p "$work/db_$1"
  : > "$work/db_$1/index.txt"
  echo 1000 > "$work/db_$1/serial"
  echo 1000 > "$work/db_$1/crlnumber"
  cat > "$work/db_$1/ca.cnf" <<CNF
[ca]
default_ca=d
[d]
database=$work/db_$1/index.txt
serial=$work/db_$1/serial
crlnumber=$work/db_$1/crlnumber
new_certs_dir=$work/db_$1
default_md=sha256
policy=p
unique_subject=no
copy_extensions=none
[p]
commonName=supplied
organizationName=optional
CNF
}
key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1.key" 2>/dev/null; }
issue() {  # name issuer profile subject
  key "$1"
  openssl req -new -key "$1.key" -subj "$4" -out "$work/$1.csr" 2>/dev/null
  if [ "$2" = self ]; then
    ca_db "$1"
    openssl ca -batch -notext -config "$work/db_$1/ca.cnf" -selfsign -keyfile "$1.key" -in "$work/$1.csr" \
      -startdate 20250101000000Z -enddate 20400101000000Z -extfile "$work/ext.cnf" -extensions "$3" \
      -out "$1.pem" 2>/dev/null
  else
    openssl ca -batch -notext -config "$work/db_$2/ca.cnf" -cert "$2.pem" -keyfile "$2.key" -in "$work/$1.csr" \
      -startdate 20250101000000Z -enddate 20390101000000Z -extfile "$work/ext.cnf" -extensions "$3" \
      -out "$1.pem" 2>/dev/null
  fi
}
issue root self root "/O=Ovik Test/CN=Ovik CAdES Root"
issue int root int "/O=Ovik Test/CN=Ovik CAdES Intermediate"
ca_db int
issue signer int leaf "/O=Ovik Test/CN=Ovik CAdES Signer"
issue revoked int leaf "/O=Ovik Test/CN=Ovik CAdES Revoked"
issue other int leaf "/O=Ovik Test/CN=Ovik CAdES Other Signer"
# The root's key and name certified by the intermediate: the two issue each other.
openssl ca -batch -notext -config "$work/db_int/ca.cnf" -cert int.pem -keyfile int.key -in "$work/root.csr" \
  -startdate 20250101000000Z -enddate 20390101000000Z -extfile "$work/ext.cnf" -extensions int \
  -out root_by_int.pem 2>/dev/null
openssl ca -batch -config "$work/db_int/ca.cnf" -revoke revoked.pem -cert int.pem -keyfile int.key \
  -crl_reason keyCompromise 2>/dev/null
# A fixed revocation date, before the CRL was issued.
sed -i -E 's/^R\t([0-9Z]+)\t[0-9]+Z,/R\t\1\t250301000000Z,/' "$work/db_int/index.txt"
openssl ca -batch -config "$work/db_int/ca.cnf" -gencrl -cert int.pem -keyfile int.key -md sha256 \
  -crl_lastupdate 20250601000000Z -crl_nextupdate 20390101000000Z -out int.crl 2>/dev/null

printf 'Ovik CAdES test content\n' > content.txt
for s in signer revoked; do
  openssl cms -sign -cades -binary -in content.txt -signer "$s.pem" -inkey "$s.key" -certfile int.pem \
    -md sha256 -outform DER -nodetach -out "bes_$s.der"
done
python3 make_nested.py 40
# Signer keys are kept: tests re-sign with them.
openssl cms -verify -cades -binary -inform DER -in bes_signer.der -CAfile root.pem -certfile int.pem \
  -attime 1780272000 -out /dev/null
