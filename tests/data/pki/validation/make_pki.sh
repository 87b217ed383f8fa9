#!/bin/bash
# Makes the test PKI of the chain validator with the openssl command line,
# offline and with fixed validity dates, so that every verdict can be
# compared with `openssl verify -x509_strict -attime 1780272000` (the moment
# 2026-06-01 00:00:00 UTC used by the tests). Run from this folder; it
# rewrites every fixture.
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
rm -f ./*.pem ./*.der ./*.crl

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
crlDistributionPoints=URI:http://crl.ovik.test/root.crl
[ca]
basicConstraints=critical,CA:TRUE
keyUsage=critical,keyCertSign,cRLSign
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid:always
crlDistributionPoints=URI:http://crl.ovik.test/root.crl
[nobc]
keyUsage=critical,keyCertSign,cRLSign
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid:always
crlDistributionPoints=URI:http://crl.ovik.test/root.crl
[nc]
basicConstraints=critical,CA:TRUE
keyUsage=critical,keyCertSign,cRLSign
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid:always
nameConstraints=critical,permitted;DNS:allowed.ovik.test
crlDistributionPoints=URI:http://crl.ovik.test/root.crl
[loop]
basicConstraints=critical,CA:TRUE
keyUsage=critical,keyCertSign,cRLSign
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid:always
[leaf]
basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=serverAuth,clientAuth
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid:always
subjectAltName=$ENV::SAN
crlDistributionPoints=URI:$ENV::CDP
[leaf_ocsp]
basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=serverAuth
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid:always
subjectAltName=$ENV::SAN
authorityInfoAccess=OCSP;URI:http://ocsp.ovik.test/
[leaf_plain]
basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=serverAuth
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid:always
[leaf_aia]
basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=serverAuth
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid:always
authorityInfoAccess=caIssuers;URI:http://skip.ovik.test/int.pem,caIssuers;URI:http://ca.ovik.test/int.pem
[leaf_critext]
basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=serverAuth
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid:always
1.3.6.1.4.1.55555.1=critical,ASN1:NULL
[responder]
basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=OCSPSigning
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid:always
[responder_nocheck]
basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=OCSPSigning
noCheck=ignored
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid:always
[responder_noeku]
basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid:always
CNF
export SAN="DNS:unused.ovik.test" CDP="http://crl.ovik.test/int.crl"

key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$work/$1.key" 2>/dev/null; }

# The database of each issuer, for its CRL.
db() {
  mkdir -p "$work/db_$1"
  : > "$work/db_$1/index.txt"
  cat > "$work/db_$1/ca.cnf" <<CNF
[ca]
default_ca=this
[this]
database=$work/db_$1/index.txt
serial=$work/db_$1/serial
new_certs_dir=$work/db_$1
default_md=sha256
policy=any
unique_subject=no
email_in_dn=no
[any]
commonName=supplied
CNF
}

# issue NAME SERIAL SUBJECT ISSUER PROFILE START END  (ISSUER "self" for a root)
issue() {
  local name=$1 serial=$2 subject=$3 issuer=$4 profile=$5 start=$6 end=$7 signer=${8:-$4}
  [ -f "$work/$name.key" ] || key "$name"
  openssl req -new -key "$work/$name.key" -subj "$subject" -out "$work/$name.csr" 2>/dev/null
  if [ "$issuer" = self ]; then
    db "$name"
    echo "$serial" > "$work/db_$name/serial"
    openssl ca -batch -notext -config "$work/db_$name/ca.cnf" -selfsign -keyfile "$work/$name.key" \
      -in "$work/$name.csr" -startdate "$start" -enddate "$end" -extfile "$work/ext.cnf" -extensions "$profile" \
      -out "$name.pem" -md sha256 -preserveDN 2>/dev/null
  else
    echo "$serial" > "$work/db_$issuer/serial"
    openssl ca -batch -notext -config "$work/db_$issuer/ca.cnf" -cert "$signer.pem" -keyfile "$work/$signer.key" \
      -in "$work/$name.csr" -startdate "$start" -enddate "$end" -extfile "$work/ext.cnf" -extensions "$profile" \
      -out "$name.pem" -md sha256 -preserveDN 2>/dev/null
  fi
}

S=20200101000000Z
E=20400101000000Z
issue root 01 "/O=Ovik Test/CN=Ovik Test Root" self root $S $E
issue int 02 "/O=Ovik Test/CN=Ovik Test Int" root int $S $E
db int
issue good 10 "/O=Ovik Test/CN=good.ovik.test" int leaf 20210101000000Z 20310101000000Z
issue expired 11 "/O=Ovik Test/CN=expired.ovik.test" int leaf 20200201000000Z 20210101000000Z
issue notyet 12 "/O=Ovik Test/CN=notyet.ovik.test" int leaf 20300101000000Z 20350101000000Z
issue crlrevoked 13 "/O=Ovik Test/CN=crlrevoked.ovik.test" int leaf $S $E
SAN="DNS:*.wild.ovik.test" issue wild 14 "/O=Ovik Test/CN=wild" int leaf $S $E
SAN="DNS:xn--bcher-kva.ovik.test" issue idn 15 "/O=Ovik Test/CN=idn" int leaf $S $E
SAN="IP:192.0.2.7,IP:2001:db8::1" issue ip 16 "/O=Ovik Test/CN=ip" int leaf $S $E
SAN="DNS:san.ovik.test" issue cnsan 17 "/O=Ovik Test/CN=cn.ovik.test" int leaf $S $E
issue cnonly 18 "/O=Ovik Test/CN=only.ovik.test" int leaf_plain $S $E
issue leaf_aia 19 "/O=Ovik Test/CN=aia.ovik.test" int leaf_aia $S $E
issue leaf_critext 1A "/O=Ovik Test/CN=critext.ovik.test" int leaf_critext $S $E

# OCSP: a good and a revoked leaf, the responders, and answers made from an index.
SAN="DNS:ocspgood.ovik.test" issue ocspgood 20 "/O=Ovik Test/CN=ocspgood.ovik.test" int leaf_ocsp $S $E
SAN="DNS:ocsprevoked.ovik.test" issue ocsprevoked 21 "/O=Ovik Test/CN=ocsprevoked.ovik.test" int leaf_ocsp $S $E
issue resp 22 "/O=Ovik Test/CN=Ovik Test OCSP" int responder $S $E
issue resp_nocheck 23 "/O=Ovik Test/CN=Ovik Test OCSP NoCheck" int responder_nocheck $S $E
issue resp_noeku 24 "/O=Ovik Test/CN=Ovik Test OCSP NoEKU" int responder_noeku $S $E
# A responder made by the root, not by the certificates' CA.
issue resp_sibling 25 "/O=Ovik Test/CN=Ovik Test OCSP Sibling" root responder $S $E

# Other chains under the root: no basic constraints, path length, name constraints.
issue nobc 30 "/O=Ovik Test/CN=Ovik Test NoBC CA" root nobc $S $E
db nobc
issue leaf_nobc 31 "/O=Ovik Test/CN=nobc.ovik.test" nobc leaf $S $E
issue subint 32 "/O=Ovik Test/CN=Ovik Test Sub Int" int ca $S $E
db subint
issue leaf_pathlen 33 "/O=Ovik Test/CN=pathlen.ovik.test" subint leaf $S $E
issue nc 34 "/O=Ovik Test/CN=Ovik Test NC CA" root nc $S $E
db nc
SAN="DNS:www.allowed.ovik.test" issue leaf_nc_ok 35 "/O=Ovik Test/CN=www.allowed.ovik.test" nc leaf $S $E
SAN="DNS:www.other.ovik.test" issue leaf_nc_bad 36 "/O=Ovik Test/CN=www.other.ovik.test" nc leaf $S $E

# A cross certificate: the key of a second root certified by the first.
issue root2 40 "/O=Ovik Test/CN=Ovik Test Root 2" self root $S $E
db root2
cp "$work/root2.key" "$work/cross.key"
issue cross 41 "/O=Ovik Test/CN=Ovik Test Root 2" root ca $S $E root
issue leaf_cross 42 "/O=Ovik Test/CN=cross.ovik.test" root2 leaf_plain $S $E

# A loop: two CAs that certify each other, and a leaf under one of them.
key loopa
key loopb
openssl req -x509 -new -key "$work/loopb.key" -subj "/O=Ovik Test/CN=Ovik Loop B" -days 1 -out loopb_tmp.pem 2>/dev/null
cp "$work/loopb.key" "$work/loopb_tmp.key"
db loopb
issue loopa 50 "/O=Ovik Test/CN=Ovik Loop A" loopb loop $S $E loopb_tmp
db loopa
issue loopb 51 "/O=Ovik Test/CN=Ovik Loop B" loopa loop $S $E loopa
rm -f loopb_tmp.pem
issue leaf_loop 52 "/O=Ovik Test/CN=loop.ovik.test" loopa leaf_plain $S $E loopa

# CRLs, revocations dated 2025-01-01.
revoke() {  # issuer serialhex
  awk -v s="$2" 'BEGIN{FS=OFS="\t"} $4==s {$1="R"; $3="250101000000Z,keyCompromise"} {print}' \
    "$work/db_$1/index.txt" > "$work/idx" && mv "$work/idx" "$work/db_$1/index.txt"
}
serial_of() { openssl x509 -in "$1.pem" -noout -serial | cut -d= -f2; }
revoke int "$(serial_of crlrevoked)"
gencrl() {  # issuer out
  openssl ca -batch -config "$work/db_$1/ca.cnf" -gencrl -cert "$1.pem" -keyfile "$work/$1.key" -md sha256 \
    -crl_lastupdate 20250601000000Z -crl_nextupdate 20390101000000Z -out "$2" 2>/dev/null
}
gencrl int int.crl
gencrl root root.crl
gencrl subint subint.crl
gencrl nc nc.crl
gencrl nobc nobc.crl

# OCSP answers (thisUpdate is the time this script runs).
cp "$work/db_int/index.txt" "$work/ocsp_index.txt"
awk -v s="$(serial_of ocsprevoked)" 'BEGIN{FS=OFS="\t"} $4==s {$1="R"; $3="250101000000Z,keyCompromise"} {print}' \
  "$work/ocsp_index.txt" > "$work/idx" && mv "$work/idx" "$work/ocsp_index.txt"
answer() {  # leaf signer out [options]
  local leaf=$1 signer=$2 out=$3
  shift 3
  openssl ocsp -issuer int.pem -cert "$leaf.pem" -no_nonce -reqout "$work/req.der" 2>/dev/null
  openssl ocsp -index "$work/ocsp_index.txt" -CA int.pem -rsigner "$signer.pem" -rkey "$work/$signer.key" \
    -reqin "$work/req.der" -respout "$out" -ndays 5000 "$@" 2>/dev/null
}
answer ocspgood resp ocspgood_resp.der
answer ocsprevoked resp ocsprevoked_resp.der
answer ocspgood resp_nocheck ocspgood_nocheck.der
answer ocspgood resp_noeku ocspgood_noeku.der
answer ocspgood int ocspgood_byca.der
answer ocspgood resp_sibling ocspgood_sibling.der -rother int.pem
