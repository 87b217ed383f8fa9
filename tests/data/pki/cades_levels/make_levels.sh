#!/bin/bash
# Makes the PKI of the CAdES level tests with the openssl command line: a
# root, an intermediate and a signer that each name where their revocation
# data lives (CRL distribution point, OCSP and CA-issuer access), the CRLs
# of the root and the intermediate (listing nothing), an OCSP response for
# the signer signed by the intermediate (`openssl ocsp`), and a
# time-stamping authority under the root with tsa.cnf for `openssl ts
# -reply`. Fixed dates (2025 to 2039). Run from this folder.
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
rm -f ./*.pem ./*.key ./*.crl ./*.der ./*.cer content.txt ocsp_index.txt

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
crlDistributionPoints=URI:http://127.0.0.1:18480/root.crl
[leaf]
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature,nonRepudiation
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid:always
crlDistributionPoints=URI:http://127.0.0.1:18480/int.crl
authorityInfoAccess=OCSP;URI:http://127.0.0.1:18481/,caIssuers;URI:http://127.0.0.1:18480/int.cer
[tsa]
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=critical,timeStamping
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid:always
crlDistributionPoints=URI:http://127.0.0.1:18480/root.crl
CNF

ca_db() {
  mkdir -p "$work/db_$1"
  : > "$work/db_$1/index.txt"
  echo 3000 > "$work/db_$1/serial"
  echo 3000 > "$work/db_$1/crlnumber"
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
issue() {  # name issuer profile subject
  openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1.key" 2>/dev/null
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
issue root self root "/O=Ovik Test/CN=Ovik Levels Root"
issue int root int "/O=Ovik Test/CN=Ovik Levels Intermediate"
ca_db int
issue signer int leaf "/O=Ovik Test/CN=Ovik Levels Signer"
issue other int leaf "/O=Ovik Test/CN=Ovik Levels Other Signer"
issue tsa root tsa "/O=Ovik Test/CN=Ovik Levels TSA"
for ca in root int; do
  : > "$work/db_$ca/index.txt"
  openssl ca -batch -config "$work/db_$ca/ca.cnf" -gencrl -cert $ca.pem -keyfile $ca.key -md sha256 \
    -crl_lastupdate 20250601000000Z -crl_nextupdate 20390101000000Z -out $ca.crl 2>/dev/null
  openssl crl -in $ca.crl -outform DER -out $ca.crl.der
done
openssl x509 -in int.pem -outform DER -out int.cer

# The OCSP index of the intermediate: the signer is good.
serial=$(openssl x509 -in signer.pem -noout -serial | cut -d= -f2)
subject=$(openssl x509 -in signer.pem -noout -subject -nameopt compat | sed 's/^subject=//')
printf 'V\t390101000000Z\t\t%s\tunknown\t%s\n' "$serial" "$subject" > ocsp_index.txt
openssl ocsp -issuer int.pem -cert signer.pem -no_nonce -reqout "$work/req.der"
openssl ocsp -index ocsp_index.txt -rsigner int.pem -rkey int.key -CA int.pem \
  -reqin "$work/req.der" -respout signer_ocsp.der -ndays 4000 >/dev/null 2>&1

# A BES by openssl for the upgrade tests.
printf 'Ovik CAdES level content\n' > content.txt
openssl cms -sign -cades -binary -in content.txt -signer signer.pem -inkey signer.key -certfile int.pem \
  -md sha256 -outform DER -nodetach -out bes_openssl.der

cat > tsa.cnf <<'CNF'
[ tsa ]
default_tsa = tsa_levels

[ tsa_levels ]
serial = $ENV::TSA_SERIAL
crypto_device = builtin
signer_cert = tsa.pem
signer_key = tsa.key
signer_digest = sha256
default_policy = 1.3.6.1.4.1.55555.1.1
digests = sha1, sha256, sha384, sha512
accuracy = secs:1
ordering = yes
ess_cert_id_alg = sha256
CNF
openssl verify -CAfile root.pem -untrusted int.pem signer.pem tsa.pem >/dev/null
openssl ocsp -respin signer_ocsp.der -issuer int.pem -cert signer.pem -noverify -no_nonce 2>/dev/null | grep -q ': good'
