#!/bin/sh
# make_ca_named_responder.sh OUTDIR [BASE]: a CA (ca.pem) issuing a good and
# a revoked leaf (good.pem, revoked.pem; with BASE, their OCSP location is
# BASELEAF_resp.der?type=application/ocsp-response) and a revoked one naming
# an OCSP responder (revoked_aia.pem); delegated.pem, a responder the CA issued for
# OCSP signing under the CA's own name with its own key; its answers on the
# good and the revoked leaf, carrying it (delegated_*_resp.der) and carrying
# nothing (bare_*_resp.der); ca_*_resp.der, the CA's own answers;
# multi_good_resp.der, the answer of multi.pem, issued like delegated.pem but
# for server authentication as well, carrying it. Under the
# CA's name with other keys, for OCSP signing: self.pem, signed by its own
# key, and other.pem, issued by another CA (other_ca.pem); each signs an
# answer that calls both revoked leaves good, carrying itself
# (forged_self_resp.der, forged_other_resp.der). hidden_resp.der: the same
# claim from a responder of another name nobody holds, carrying nothing.
# Everything is valid from the time this runs.
set -e
out=$(readlink -f "$1")
base=${2:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
cat > ext.cnf <<'X'
[ca]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
[multi]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = OCSPSigning,serverAuth
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[aia]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature
authorityInfoAccess = OCSP;URI:http://ocsp.ovik.test/same-name
[responder]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = OCSPSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
X
for leaf in good revoked; do
  printf '[%s]\nbasicConstraints = CA:FALSE\nkeyUsage = critical,digitalSignature\n' $leaf >> ext.cnf
  [ -z "$base" ] || printf 'authorityInfoAccess = OCSP;URI:%s%s_resp.der?type=application/ocsp-response\n' \
    "$base" $leaf >> ext.cnf
done
name="/O=Ovik Test/CN=Ovik Same Name CA"
key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1" 2>/dev/null; }
# self-signed NAME SUBJECT PROFILE
root() {
  key "$1.key"
  openssl req -new -key "$1.key" -subj "$2" -out "$1.csr" 2>/dev/null
  openssl x509 -req -in "$1.csr" -signkey "$1.key" -set_serial 1 -days 365 -extfile ext.cnf -extensions "$3" \
    -out "$out/$1.pem" 2>/dev/null
}
# issued NAME SUBJECT ISSUER SERIAL PROFILE
issue() {
  key "$1.key"
  openssl req -new -key "$1.key" -subj "$2" -out "$1.csr" 2>/dev/null
  openssl x509 -req -in "$1.csr" -CA "$out/$3.pem" -CAkey "$3.key" -set_serial "$4" -days 30 -extfile ext.cnf \
    -extensions "$5" -out "$out/$1.pem" 2>/dev/null
}
root ca "$name" ca
root other_ca "/O=Ovik Test/CN=Ovik Other CA" ca
root self "$name" responder
root hidden "/O=Ovik Test/CN=Ovik Hidden Responder" responder
issue good "/CN=good.same.ovik.test" ca 16 good
issue revoked "/CN=revoked.same.ovik.test" ca 17 revoked
issue revoked_aia "/CN=revoked-aia.same.ovik.test" ca 18 aia
issue delegated "$name" ca 19 responder
issue other "$name" other_ca 20 responder
issue multi "$name" ca 21 multi
end=$(date -u -d "+30 days" +%y%m%d%H%M%SZ)
at=$(date -u -d '-1 hour' +%y%m%d%H%M%SZ)
: > index.txt
: > forged.txt
for leaf in good revoked revoked_aia; do
  serial=$(openssl x509 -in "$out/$leaf.pem" -noout -serial | cut -d= -f2)
  if [ $leaf = good ]; then
    printf 'V\t%s\t\t%s\tunknown\t/CN=%s\n' "$end" "$serial" $leaf >> index.txt
  else
    printf 'R\t%s\t%s,keyCompromise\t%s\tunknown\t/CN=%s\n' "$end" "$at" "$serial" $leaf >> index.txt
  fi
  printf 'V\t%s\t\t%s\tunknown\t/CN=%s\n' "$end" "$serial" $leaf >> forged.txt
done
# answer REQUEST INDEX SIGNER OUT [options]
answer() {
  req=$1 index=$2 signer=$3 file=$4
  shift 4
  openssl ocsp -index "$index" -CA "$out/ca.pem" -rsigner "$out/$signer.pem" -rkey "$signer.key" -reqin "$req" \
    -respout "$out/$file" -ndays 7 "$@" 2>/dev/null
}
for leaf in good revoked; do
  openssl ocsp -issuer "$out/ca.pem" -cert "$out/$leaf.pem" -no_nonce -reqout $leaf.req 2>/dev/null
  answer $leaf.req index.txt delegated "delegated_${leaf}_resp.der"
  answer $leaf.req index.txt delegated "bare_${leaf}_resp.der" -resp_no_certs
  answer $leaf.req index.txt ca "ca_${leaf}_resp.der"
done
answer good.req index.txt multi multi_good_resp.der
openssl ocsp -issuer "$out/ca.pem" -cert "$out/revoked.pem" -cert "$out/revoked_aia.pem" -no_nonce \
  -reqout both.req 2>/dev/null
answer both.req forged.txt self forged_self_resp.der
answer both.req forged.txt other forged_other_resp.der
answer both.req forged.txt hidden hidden_resp.der -resp_no_certs
