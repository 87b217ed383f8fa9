#!/bin/bash
# The archive v3 imprint of a detached CAdES signature beside openssl dgst:
#   ovik-probe cades imprint SIG --kind archive3 --content DOC
#            hashes DOC once, builds the ATSHashIndex over the message's
#            200 certificates and its 20 MB CRL, and hashes the signer info
#   openssl dgst -sha256 DOC
# and the imprint of the same signature without the CRL.
# Usage: bench/cades_imprint_bench.sh [SIZE_MIB] [PROBE]   (default 1024 MiB, build-rel/bin/ovik-probe)
# The sides run one after the other, three rounds; medians of wall time.
set -euo pipefail
size=${1:-1024}
probe=$(realpath "${2:-build-rel/bin/ovik-probe}")
work=$(mktemp -d /tmp/ovik_cades_imprint_bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"
head -c $((size << 20)) /dev/urandom > doc.bin

# A CA, 200 certificates it issued, a CRL of about 20 MB it signed, and a
# detached openssl signature by the first certificate whose SignedData gets
# the CRL in its revocation set.
/usr/bin/python3 - <<'PYEOF'
import datetime
import subprocess
from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import NameOID

now = datetime.datetime(2026, 1, 1)
key = ec.generate_private_key(ec.SECP256R1())
ca_name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "bench CA")])
def cert(name, serial):
    return (x509.CertificateBuilder().subject_name(name).issuer_name(ca_name).public_key(key.public_key())
            .serial_number(serial).not_valid_before(now).not_valid_after(now + datetime.timedelta(days=3650))
            .sign(key, hashes.SHA256()))
ca = cert(ca_name, 1)
leaves = [cert(x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "bench %d" % i)]), 1000 + i) for i in range(200)]
open("key.pem", "wb").write(key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                              serialization.NoEncryption()))
open("signer.pem", "wb").write(leaves[0].public_bytes(serialization.Encoding.PEM))
open("certs.pem", "wb").write(b"".join(c.public_bytes(serialization.Encoding.PEM) for c in [ca] + leaves[1:]))

def tlv(tag, body):
    n = len(body)
    if n < 0x80:
        return bytes([tag, n]) + body
    b = n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([tag, 0x80 | len(b)]) + b + body
sig_alg = tlv(0x30, tlv(0x06, bytes.fromhex("2a8648ce3d040302")))
when = tlv(0x17, b"260101000000Z")
entries = b"".join(tlv(0x30, tlv(0x02, (0x10000000 + i).to_bytes(4, "big")) + when) for i in range(900000))
tbs = tlv(0x30, tlv(0x02, b"\x01") + sig_alg + ca.subject.public_bytes() + when + tlv(0x30, entries))
crl = tlv(0x30, tbs + sig_alg + tlv(0x03, b"\x00" + key.sign(tbs, ec.ECDSA(hashes.SHA256()))))
open("crl.der", "wb").write(crl)

subprocess.run(["openssl", "cms", "-sign", "-cades", "-binary", "-md", "sha256", "-in", "doc.bin", "-signer",
                "signer.pem", "-inkey", "key.pem", "-certfile", "certs.pem", "-outform", "DER", "-out", "plain.p7s"],
               check=True)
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
(_, ci), = children(open("plain.p7s", "rb").read())
oid, (t0, explicit) = children(ci)
(_, sd), = children(explicit)
parts = children(sd)
parts.insert(len(parts) - 1, (0xA1, crl))
sd = b"".join(tlv(t, b) for t, b in parts)
open("sig.p7s", "wb").write(tlv(0x30, tlv(oid[0], oid[1]) + tlv(t0, tlv(0x30, sd))))
PYEOF
printf 'signature %d KiB, CRL %d KiB, %d certificates\n' $(($(stat -c %s sig.p7s) >> 10)) \
  $(($(stat -c %s crl.der) >> 10)) "$(openssl cms -cmsout -print -inform DER -in sig.p7s | grep -c 'cert_info:')"
"$probe" cades imprint sig.p7s --kind archive3 --content doc.bin > /dev/null

run() { /usr/bin/time -f '%e' -o t.txt "$@" > /dev/null; cat t.txt; }
median() { sort -g | sed -n 2p; }
ovik="" plain="" ssl=""
for round in 1 2 3; do
  ovik+="$(run "$probe" cades imprint sig.p7s --kind archive3 --content doc.bin)"$'\n'
  plain+="$(run "$probe" cades imprint plain.p7s --kind archive3 --content doc.bin)"$'\n'
  ssl+="$(run openssl dgst -sha256 doc.bin)"$'\n'
done
o=$(printf '%s' "$ovik" | median)
p=$(printf '%s' "$plain" | median)
s=$(printf '%s' "$ssl" | median)
printf 'input %d MiB; median of 3 rounds\n' "$size"
printf 'archive v3 imprint: ovik %.2f s, openssl dgst -sha256 %.2f s, ratio ovik/openssl %.2f\n' "$o" "$s" \
  "$(echo "$o / $s" | bc -l)"
# The same message without its CRL: what reading the CRL costs.
printf 'without the CRL: ovik %.2f s, ratio ovik/openssl %.2f\n' "$p" "$(echo "$p / $s" | bc -l)"
