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

# A CMS signature over data.txt whose signer carries a signature time-stamp
# (RFC 3161 appendix A) from the TSA above, and the same with the token's
# signature broken.
openssl cms -sign -binary -nodetach -md sha256 -in data.txt -signer ca.pem -inkey ca.key -outform DER \
  -out "$work/signed.der"
WORK="$work" /usr/bin/python3 - <<'PYEOF'
import hashlib, os, subprocess
work = os.environ["WORK"]

def tlv(tag, body):
    n = len(body)
    ln = bytes([n]) if n < 0x80 else (lambda b: bytes([0x80 | len(b)]) + b)(n.to_bytes((n.bit_length() + 7) // 8, "big"))
    return bytes([tag]) + ln + body

def children(body):
    out, i = [], 0
    while i < len(body):
        tag, n, j = body[i], body[i + 1], i + 2
        if n & 0x80:
            k = n & 0x7F
            n, j = int.from_bytes(body[j:j + k], "big"), j + k
        out.append((tag, body[j:j + n]))
        i = j + n
    return out

def stamp(signed, name, flip):
    (_, ci), = children(signed)
    oid, (t0, explicit) = children(ci)
    (_, sd), = children(explicit)
    parts = children(sd)
    tag, infos = parts[-1]
    (_, info), = children(infos)
    fields = children(info)
    signature = fields[-1][1]
    digest = hashlib.sha256(signature).hexdigest()
    q, tok = f"{work}/sig.tsq", f"{work}/sig_token.der"
    subprocess.run(["openssl", "ts", "-query", "-digest", digest, "-sha256", "-cert", "-out", q], check=True)
    with open(f"{work}/serial", "w") as f:
        f.write("0C\n")
    subprocess.run(["openssl", "ts", "-reply", "-config", "tsa.cnf", "-section", "tsa_full", "-queryfile", q,
                    "-token_out", "-out", tok], check=True, stderr=subprocess.DEVNULL,
                   env=dict(os.environ, TSA_SERIAL=f"{work}/serial"))
    token = bytearray(open(tok, "rb").read())
    if flip:  # the token's own signature is its last element
        token[-1] ^= 0x01
    attr = tlv(0x30, tlv(0x06, bytes.fromhex("2a864886f70d010910020e")) + tlv(0x31, bytes(token)))
    info = b"".join(tlv(t, b) for t, b in fields) + tlv(0xA1, attr)
    sd = b"".join(tlv(t, b) for t, b in parts[:-1]) + tlv(tag, tlv(0x30, info))
    open(name, "wb").write(tlv(0x30, tlv(oid[0], oid[1]) + tlv(t0, tlv(0x30, sd))))

signed = open(f"{work}/signed.der", "rb").read()
stamp(signed, "signed_stamped.der", False)
stamp(signed, "signed_stamped_badtoken.der", True)
PYEOF
