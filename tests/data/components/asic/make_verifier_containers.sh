#!/bin/sh
# Builds the verifier's test containers with outside tools only, into $1:
#   cades_t.asics  ASiC-S: openssl cms -sign -cades over doc.txt (signer of
#                  tests/data/containers/asic) with a signature time-stamp of
#                  openssl ts -reply (the TSA of tests/data/pki/tsp) added
#   escape.asice   ASiC-E holding doc.txt and an entry named ../../evil.txt
set -e
here="$(cd "$(dirname "$0")" && pwd)"
asic="$here/../../containers/asic"
tsp="$here/../../pki/tsp"
out="$1"
cd "$out"
printf 'document signed and time-stamped\n' > doc.txt
openssl cms -sign -binary -cades -md sha256 -in doc.txt -signer "$asic/signer.pem" -inkey "$asic/signer.key" \
  -outform DER -out plain.p7s
OUT="$out" TSP="$tsp" PYTHONPATH="$here/../../../support" /usr/bin/python3 - <<'PY'
import hashlib, os, subprocess, zipfile
from der_tlv import children, tlv
out, tsp = os.environ["OUT"], os.environ["TSP"]

signed = open(f"{out}/plain.p7s", "rb").read()
(_, ci), = children(signed)
oid, (t0, explicit) = children(ci)
(_, sd), = children(explicit)
parts = children(sd)
tag, infos = parts[-1]
(_, info), = children(infos)
fields = children(info)
digest = hashlib.sha256(fields[-1][1]).hexdigest()
subprocess.run(["openssl", "ts", "-query", "-digest", digest, "-sha256", "-cert", "-out", f"{out}/sig.tsq"], check=True)
open(f"{out}/serial", "w").write("0D\n")
subprocess.run(["openssl", "ts", "-reply", "-config", "tsa.cnf", "-section", "tsa_full", "-queryfile",
                f"{out}/sig.tsq", "-token_out", "-out", f"{out}/sig_token.der"], check=True, cwd=tsp,
               stderr=subprocess.DEVNULL, env=dict(os.environ, TSA_SERIAL=f"{out}/serial"))
token = open(f"{out}/sig_token.der", "rb").read()
attr = tlv(0x30, tlv(0x06, bytes.fromhex("2a864886f70d010910020e")) + tlv(0x31, token))
info = b"".join(tlv(t, b) for t, b in fields) + tlv(0xA1, attr)
sd = b"".join(tlv(t, b) for t, b in parts[:-1]) + tlv(tag, tlv(0x30, info))
stamped = tlv(0x30, tlv(oid[0], oid[1]) + tlv(t0, tlv(0x30, sd)))

def mimetype(z, value):
    z.writestr(zipfile.ZipInfo("mimetype"), value, compress_type=zipfile.ZIP_STORED)

with zipfile.ZipFile(f"{out}/cades_t.asics", "w") as z:
    mimetype(z, "application/vnd.etsi.asic-s+zip")
    z.write(f"{out}/doc.txt", "doc.txt", compress_type=zipfile.ZIP_DEFLATED)
    z.writestr("META-INF/signature.p7s", stamped, compress_type=zipfile.ZIP_DEFLATED)
with zipfile.ZipFile(f"{out}/escape.asice", "w") as z:
    mimetype(z, "application/vnd.etsi.asic-e+zip")
    z.write(f"{out}/doc.txt", "doc.txt", compress_type=zipfile.ZIP_DEFLATED)
    z.writestr(zipfile.ZipInfo("../../evil.txt"), "outside", compress_type=zipfile.ZIP_STORED)
PY
