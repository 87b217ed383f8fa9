#!/bin/bash
# CAdES-T fixtures over the PKI of make_cades.sh (run that first): a TSA and
# a signer valid for one day, both under the intermediate; `openssl ts
# -reply` tokens over signature values, put into the signer infos by
# add_token.py (python3-asn1crypto); OCSP answers of the intermediate for
# the good and the revoked signer. Tokens, signing times and answers carry
# the time this runs: moments.txt gives it (Unix seconds). Run from this
# folder.
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
py=/usr/bin/python3
now=$(date -u +%s)
day=$(date -u -d "@$now" +%Y%m%d)
next=$(date -u -d "@$((now + 86400))" +%Y%m%d)

cat > "$work/ext.cnf" <<'CNF'
[tsa]
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=critical,timeStamping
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
: > "$work/index.txt"
echo 2000 > "$work/serial"
cat > "$work/ca.cnf" <<CNF
[ca]
default_ca=d
[d]
database=$work/index.txt
serial=$work/serial
new_certs_dir=$work
default_md=sha256
policy=p
unique_subject=no
copy_extensions=none
[p]
commonName=supplied
organizationName=optional
CNF
issue() {  # name profile subject start end
  openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1.key" 2>/dev/null
  openssl req -new -key "$1.key" -subj "$3" -out "$work/$1.csr" 2>/dev/null
  openssl ca -batch -notext -config "$work/ca.cnf" -cert int.pem -keyfile int.key -in "$work/$1.csr" \
    -startdate "$4" -enddate "$5" -extfile "$work/ext.cnf" -extensions "$2" -out "$1.pem" 2>/dev/null
}
issue tsa tsa "/O=Ovik Test/CN=Ovik CAdES TSA" 20250101000000Z 20390101000000Z
issue day leaf "/O=Ovik Test/CN=Ovik CAdES One-Day Signer" "${day}000000Z" "${next}000000Z"
openssl cms -sign -cades -binary -in content.txt -signer day.pem -inkey day.key -certfile int.pem \
  -md sha256 -outform DER -nodetach -out "$work/bes_day.der"

cat > "$work/tsa.cnf" <<CNF
[tsa]
default_tsa=t
[t]
serial=$work/tsa_serial
crypto_device=builtin
signer_cert=tsa.pem
certs=int.pem
signer_key=tsa.key
signer_digest=sha256
default_policy=1.3.6.1.4.1.55555.1.2
digests=sha256
accuracy=secs:1
ess_cert_id_alg=sha256
CNF
echo 01 > "$work/tsa_serial"
token() {  # data-file token-out
  openssl ts -query -data "$1" -sha256 -cert -no_nonce -out "$work/q.tsq" 2>/dev/null
  openssl ts -reply -config "$work/tsa.cnf" -queryfile "$work/q.tsq" -token_out -out "$2" 2>/dev/null
  openssl ts -verify -token_in -in "$2" -data "$1" -CAfile root.pem -untrusted int.pem >/dev/null
}
stamp() {  # source-cms out-cms [data-of-the-token]
  $py add_token.py --value "$1" "$work/value.bin"
  token "${3:-$work/value.bin}" "$work/token.der"
  $py add_token.py "$1" "$work/token.der" "$2"
}
stamp bes_signer.der t_signer.der
stamp bes_revoked.der t_revoked.der
stamp "$work/bes_day.der" t_day.der
# A token over other bytes than the signature value.
stamp bes_signer.der t_other_data.der content.txt

# OCSP answers of the intermediate; the revoked signer's with its CRL date.
subject() { openssl x509 -in "$1" -noout -subject -nameopt compat | sed 's/^subject=//'; }
serial() { openssl x509 -in "$1" -noout -serial | sed 's/^serial=//'; }
{
  printf 'V\t390101000000Z\t\t%s\tunknown\t%s\n' "$(serial signer.pem)" "$(subject signer.pem)"
  printf 'R\t390101000000Z\t250301000000Z,keyCompromise\t%s\tunknown\t%s\n' "$(serial revoked.pem)" \
    "$(subject revoked.pem)"
} > "$work/ocsp_index.txt"
for s in signer revoked; do
  openssl ocsp -issuer int.pem -cert "$s.pem" -no_nonce -reqout "$work/req.der" 2>/dev/null
  openssl ocsp -index "$work/ocsp_index.txt" -rsigner int.pem -rkey int.key -CA int.pem \
    -reqin "$work/req.der" -respout "ocsp_$s.der" -ndays 4000 >/dev/null 2>&1
done
echo "$now" > moments.txt

for f in t_signer t_revoked t_day t_other_data; do
  openssl cms -verify -cades -binary -inform DER -in "$f.der" -CAfile root.pem -certfile int.pem -purpose any \
    -out /dev/null 2>/dev/null
done
openssl ocsp -respin ocsp_signer.der -issuer int.pem -cert signer.pem -CAfile root.pem -no_nonce 2>/dev/null | grep -q ': good'
openssl ocsp -respin ocsp_revoked.der -issuer int.pem -cert revoked.pem -CAfile root.pem -no_nonce 2>/dev/null | grep -q ': revoked'
