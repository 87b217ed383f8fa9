#!/bin/bash
# Makes the time-stamp fixtures with openssl: a CA, a TSA certificate for
# time stamping, requests, replies and bare tokens. Run from this folder; the
# outputs are committed.
set -euo pipefail
cd "$(dirname "$0")"
days=7300
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days $days \
  -subj "/C=AM/O=Ovik Test/CN=TSP Test CA" -sha256 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout tsa.key -out "$work/tsa.csr" \
  -subj "/C=AM/O=Ovik Test/CN=Ovik Test TSA" 2>/dev/null
cat > "$work/tsa.ext" <<'EXT'
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = critical, timeStamping
subjectKeyIdentifier = hash
EXT
openssl x509 -req -in "$work/tsa.csr" -CA ca.pem -CAkey ca.key -set_serial 0x0a1b2c -days $days \
  -extfile "$work/tsa.ext" -out tsa.pem -sha256 2>/dev/null

# Two TSA sections: a full one (accuracy, ordering, TSA name, millisecond
# times) and a bare one.
cat > tsa.cnf <<'CNF'
[ tsa ]
default_tsa = tsa_full

[ tsa_full ]
serial = $ENV::TSA_SERIAL
crypto_device = builtin
signer_cert = tsa.pem
certs = ca.pem
signer_key = tsa.key
signer_digest = sha256
default_policy = 1.3.6.1.4.1.55555.1.1
other_policies = 1.3.6.1.4.1.55555.1.2
digests = sha1, sha256, sha384, sha512
accuracy = secs:1, millisecs:500, microsecs:100
clock_precision_digits = 3
ordering = yes
tsa_name = yes
ess_cert_id_chain = no
ess_cert_id_alg = sha256

[ tsa_bare ]
serial = $ENV::TSA_SERIAL
crypto_device = builtin
signer_cert = tsa.pem
signer_key = tsa.key
signer_digest = sha256
default_policy = 1.3.6.1.4.1.55555.1.1
digests = sha256, sha384
ess_cert_id_alg = sha1
CNF

printf 'Ovik time-stamp fixture content.\n' > data.txt

reply() {  # section serial request output [more openssl ts -reply options]
  local section=$1 serial=$2 query=$3 out=$4
  shift 4
  echo "$serial" > "$work/serial"
  TSA_SERIAL="$work/serial" openssl ts -reply -config tsa.cnf -section "$section" -queryfile "$query" \
    -out "$out" "$@" 2>/dev/null
}

openssl ts -query -data data.txt -sha256 -cert -out "$work/nonce.tsq"
openssl ts -query -data data.txt -sha384 -no_nonce -cert -tspolicy 1.3.6.1.4.1.55555.1.2 -out "$work/nononce.tsq"
openssl ts -query -data data.txt -sha256 -out "$work/nocert.tsq"
openssl ts -query -data data.txt -md5 -cert -out "$work/md5.tsq"

reply tsa_full 01F4 "$work/nonce.tsq" reply_nonce.tsr
reply tsa_full 00FFEE0102030405060708 "$work/nononce.tsq" reply_nononce.tsr
reply tsa_full 01F5 "$work/nonce.tsq" token_nonce.der -token_out
reply tsa_bare 7F "$work/nocert.tsq" token_nocert.der -token_out
# The bare section refuses MD5: a rejection reply without a token.
reply tsa_bare 80 "$work/md5.tsq" reply_rejected.tsr

# The same TSTInfo signed again with the signer named by its key identifier.
openssl cms -verify -noverify -in token_nonce.der -inform DER -out "$work/tstinfo.der" 2>/dev/null
openssl cms -sign -binary -nodetach -keyid -nosmimecap -md sha256 -econtent_type id-smime-ct-TSTInfo \
  -in "$work/tstinfo.der" -signer tsa.pem -inkey tsa.key -outform DER -out token_keyid.der
