#!/bin/bash
# Makes the OCSP fixtures with the openssl command line, offline: a CA, three
# leaves (good, revoked with a reason, and one the index does not know),
# responders with RSA, RSA-PSS, EC and Ed25519 keys, and their answers.
# Run from this folder; it rewrites every fixture.
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat > "$work/ext.cnf" <<'CNF'
[leaf]
basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature
[responder]
basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=OCSPSigning
CNF

openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/ca.key" -subj "/C=AM/O=Ovik Test/CN=Ovik OCSP Test CA" \
  -days 7300 -set_serial 1 -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
  -out ca.pem 2>/dev/null

issue() {  # name serial subject profile keyargs...
  local name=$1 serial=$2 subject=$3 profile=$4
  shift 4
  openssl req -new -newkey "$@" -nodes -keyout "$work/$name.key" -subj "$subject" -out "$work/$name.csr" 2>/dev/null
  openssl x509 -req -in "$work/$name.csr" -CA ca.pem -CAkey "$work/ca.key" -set_serial "$serial" -days 7000 \
    -extfile "$work/ext.cnf" -extensions "$profile" -out "$name.pem" 2>/dev/null
}
issue good 0x1001 "/O=Ovik Test/CN=good.ovik.dev" leaf rsa:2048
# A serial with the top bit set: its INTEGER carries a leading zero octet.
issue revoked 0x8A0B0C0D0E0F1011 "/O=Ovik Test/CN=revoked.ovik.dev" leaf rsa:2048
issue unknown 0x1003 "/O=Ovik Test/CN=unknown.ovik.dev" leaf rsa:2048
issue resp_rsa 0x2001 "/O=Ovik Test/CN=OCSP Responder RSA" responder rsa:2048
issue resp_ec 0x2002 "/O=Ovik Test/CN=OCSP Responder EC" responder ec -pkeyopt ec_paramgen_curve:P-256
issue resp_ed 0x2003 "/O=Ovik Test/CN=OCSP Responder Ed25519" responder ed25519

# A certificate with an empty subject (its name is in subjectAltName).
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$work/empty.key" -subj "/" \
  -addext "subjectAltName=DNS:empty.ovik.dev" -days 7000 -out empty_subject.pem 2>/dev/null

expiry=$(date -u -d '+10 years' +%y%m%d%H%M%SZ)
revoked_at=$(date -u -d '-1 day' +%y%m%d%H%M%SZ)
printf 'V\t%s\t\t1001\tunknown\t/O=Ovik Test/CN=good.ovik.dev\n' "$expiry" > "$work/index.txt"
printf 'R\t%s\t%s,keyCompromise\t8A0B0C0D0E0F1011\tunknown\t/O=Ovik Test/CN=revoked.ovik.dev\n' \
  "$expiry" "$revoked_at" >> "$work/index.txt"

request() {  # name [options]
  local name=$1
  shift
  openssl ocsp -issuer ca.pem "$@" -reqout "$work/$name.req" 2>/dev/null
}
respond() {  # request responder out [options]
  local req=$1 signer=$2 out=$3
  shift 3
  openssl ocsp -index "$work/index.txt" -CA ca.pem -rsigner "$signer.pem" -rkey "$work/$signer.key" \
    -reqin "$work/$req.req" -respout "$out" -ndays 7300 "$@" 2>/dev/null
}

request all -cert good.pem -cert revoked.pem -cert unknown.pem
request good_nonce -cert good.pem
request revoked_plain -cert revoked.pem -no_nonce
request unknown_plain -cert unknown.pem -no_nonce

respond all resp_rsa rsa_all.der
respond good_nonce resp_rsa rsa_good_nonce.der
respond revoked_plain resp_rsa rsa_revoked.der
respond unknown_plain resp_ec ec_unknown.der
respond all resp_ec ec_all_keyid.der -resp_key_id
respond all resp_rsa pss_all.der -rsigopt rsa_padding_mode:pss -rsigopt rsa_pss_saltlen:32 -rmd sha256
respond good_nonce resp_ed ed25519_good.der -resp_no_certs

# A bare BasicOCSPResponse: the OCTET STRING inside responseBytes.
python3 - rsa_all.der basic_rsa_all.der <<'PY'
import sys
d = open(sys.argv[1], 'rb').read()
def tlv(b, i):
    t = b[i]; l = b[i + 1]; i += 2
    if l & 0x80:
        n = l & 0x7f; l = int.from_bytes(b[i:i + n], 'big'); i += n
    return t, i, l
_, i, _ = tlv(d, 0)            # OCSPResponse
_, i, l = tlv(d, i); i += l    # responseStatus
_, i, _ = tlv(d, i)            # [0]
_, i, _ = tlv(d, i)            # ResponseBytes
_, i, l = tlv(d, i); i += l    # responseType
_, i, l = tlv(d, i)            # response OCTET STRING
open(sys.argv[2], 'wb').write(d[i:i + l])
PY
